// A skill's icon: its emoji, its image, the site icon the backend attached, or a book.
import { BookOpen } from '@phosphor-icons/react'
import { loadableImage } from './skillRules'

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
  // addresses the page's image policy would refuse are not loaded at all
  if (icon?.startsWith('http') && loadableImage(icon)) return image(icon)
  if (faviconUrl?.startsWith('http') && loadableImage(faviconUrl)) return image(faviconUrl)
  return <BookOpen data-testid="skill-icon-book" weight="duotone" size={size} className="shrink-0 text-muted-foreground" />
}
