import { cn } from '@/lib/utils'

interface IllustrationProps {
  className?: string
}

const box = 'block aspect-square size-full shrink-0'

export function Assistant({ className }: IllustrationProps) {
  return (
    <svg viewBox="0 0 399.8 399.8" className={cn(box, className)} aria-hidden="true" data-illustration="assistant">
      <defs>
        <filter id="wyk-as-shadow" x="-20%" y="-20%" width="140%" height="140%">
          <feDropShadow dx="2" dy="2" stdDeviation="2" floodColor="#000" floodOpacity=".2" />
          <feDropShadow dx="2" dy="2" stdDeviation="2" floodColor="#000" floodOpacity=".08" />
        </filter>
      </defs>
      <rect className="wyk-as-tile" width="399.8" height="399.8" rx="87.0847" />
      <path
        className="wyk-as-back"
        filter="url(#wyk-as-shadow)"
        d="M190 170h110a30 30 0 0 1 30 30v70a30 30 0 0 1-30 30h-10v38l-46-38h-54a30 30 0 0 1-30-30v-70a30 30 0 0 1 30-30z"
      />
      <path
        className="wyk-as-front"
        filter="url(#wyk-as-shadow)"
        d="M100 80h140a34 34 0 0 1 34 34v80a34 34 0 0 1-34 34h-84l-54 44v-44h-2a34 34 0 0 1-34-34v-80a34 34 0 0 1 34-34z"
      />
    </svg>
  )
}

export function Docs({ className }: IllustrationProps) {
  return (
    <svg viewBox="0 0 32 32" className={cn(box, className)} aria-hidden="true" data-illustration="docs">
      <defs>
        <filter id="wyk-dc-shadow" x="-20%" y="-20%" width="140%" height="140%">
          <feDropShadow dx=".5" dy=".5" stdDeviation=".5" floodColor="#000" floodOpacity=".2" />
        </filter>
      </defs>
      <rect className="wyk-dc-tile" width="32" height="32" rx="8" />
      <path className="wyk-dc-fold wyk-dc-edge" strokeWidth=".6" filter="url(#wyk-dc-shadow)" d="M19 7l5 5h-5z" />
      <rect className="wyk-dc-long" x="9" y="15" width="14" height="2" rx="1" filter="url(#wyk-dc-shadow)" />
      <rect className="wyk-dc-short" x="9" y="20" width="9" height="2" rx="1" />
    </svg>
  )
}

export function Recap({ className }: IllustrationProps) {
  return (
    <svg viewBox="0 0 399.8 399.8" className={cn(box, className)} aria-hidden="true" data-illustration="recap">
      <defs>
        <filter id="wyk-rc-shadow" x="-20%" y="-20%" width="140%" height="140%">
          <feDropShadow dx="2" dy="2" stdDeviation="2" floodColor="#000" floodOpacity=".2" />
        </filter>
      </defs>
      <rect className="wyk-rc-tile" width="399.8" height="399.8" rx="87.0847" />
      <rect className="wyk-rc-cam" filter="url(#wyk-rc-shadow)" x="80" y="130" width="170" height="140" rx="32" />
      <path className="wyk-rc-cam" filter="url(#wyk-rc-shadow)" d="M262 182l52-34a8 8 0 0 1 12 7v90a8 8 0 0 1-12 7l-52-34z" />
    </svg>
  )
}
