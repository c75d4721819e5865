// A skill's icon: its emoji, its image, the site icon the backend attached, or a book. Images are loaded only
// from the backend; an address elsewhere shows as a placeholder naming it, never fetched.
import { BookOpen, ImageBroken } from '@phosphor-icons/react'
import { isBackendAddress } from '@/lib/api'

export function SkillIcon({ icon, faviconUrl, size = 16 }: { icon?: string | null; faviconUrl?: string | null; size?: number }) {
  const image = (src: string) => (
    <img
      src={src}
      alt=""
      width={size}
      height={size}
      referrerPolicy="no-referrer"
      className="shrink-0 rounded-sm object-contain"
      style={{ width: size, height: size }}
    />
  )
  if (icon && !icon.startsWith('http')) {
    return (
      <span data-testid="skill-icon-emoji" className="shrink-0 leading-none" style={{ fontSize: size }}>
        {icon}
      </span>
    )
  }
  const remote = (src: string) => (
    <span data-testid="skill-icon-remote" title={src} className="inline-flex shrink-0">
      <ImageBroken weight="duotone" size={size} className="text-muted-foreground" />
    </span>
  )
  const address = icon?.startsWith('http') ? icon : faviconUrl?.startsWith('http') ? faviconUrl : undefined
  // a skill's icon may be a model's choice: only the backend's own images are loaded
  if (address) return isBackendAddress(address) ? image(address) : remote(address)
  return <BookOpen data-testid="skill-icon-book" weight="duotone" size={size} className="shrink-0 text-muted-foreground" />
}
