import { File, FileDoc, FileImage, FilePdf, FilePpt, FileSql, FileXls, type Icon, type IconProps } from '@phosphor-icons/react'
import { forwardRef, type ComponentType } from 'react'

const PICTURES: Array<[string, string[]]> = [
  ['docx.svg', ['.docx', '.doc']],
  ['rtf.svg', ['.rtf']],
  ['pptx.svg', ['.pptx', '.ppt']],
  ['xlsx.svg', ['.xlsx', '.xls']],
  ['pdf.png', ['.pdf']],
  ['txt.png', ['.txt']],
  ['md.png', ['.md', '.mdx']],
  ['js.svg', ['.js', '.mjs', '.cjs', '.jsx']],
  ['ts.svg', ['.ts', '.tsx']],
  ['py.svg', ['.py']],
  ['rs.svg', ['.rs']],
  ['go.svg', ['.go']],
  ['java.svg', ['.java']],
  ['cpp.svg', ['.cpp', '.cc', '.cxx', '.hpp']],
  ['c.svg', ['.c', '.h']],
  ['sh.svg', ['.sh', '.bash', '.zsh']],
  ['html.svg', ['.html', '.htm']],
  ['css.svg', ['.css', '.scss']],
  ['sass.svg', ['.sass']],
  ['php.svg', ['.php']],
  ['rb.svg', ['.rb']],
  ['swift.svg', ['.swift']],
  ['lua.svg', ['.lua']],
  ['vue.svg', ['.vue']],
  ['odt.svg', ['.odt']],
  ['ods.svg', ['.ods']],
  ['odp.svg', ['.odp']],
  ['json.svg', ['.json']],
  ['yaml.svg', ['.yaml', '.yml']],
  ['xml.svg', ['.xml']],
  ['csv.svg', ['.csv']],
  ['toml.svg', ['.toml']],
  ['zip.svg', ['.zip', '.tar', '.gz', '.tgz', '.7z', '.rar']],
  ['image.svg', ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.heic', '.heif', '.bmp', '.tiff', '.tif']],
  ['svg.svg', ['.svg']],
  ['video.svg', ['.mp4', '.mov', '.m4v', '.webm', '.mkv', '.avi']],
  ['audio.svg', ['.mp3', '.m4a', '.wav', '.flac', '.aac', '.ogg']],
]

/** Extension (with its leading ".", case as written) to picture path. */
export const FILE_ICON_PATHS: ReadonlyMap<string, string> = new Map(
  PICTURES.flatMap(([file, exts]) => exts.map((ext) => [ext, `/file-icons/${file}`] as const)),
)

export interface FileIconProps {
  extension: string
  size?: number
}

export function FileIcon({ extension, size = 16 }: FileIconProps) {
  const ext = extension.startsWith('.') ? extension : `.${extension}`
  const src = FILE_ICON_PATHS.get(ext)
  if (src) {
    return (
      <img
        src={src}
        width={size}
        height={size}
        alt={ext.slice(1).toUpperCase()}
        draggable={false}
        className="shrink-0 object-contain"
        style={{ width: size, height: size }}
      />
    )
  }
  const Glyph = ext === '.sql' ? FileSql : File
  return <Glyph weight="duotone" size={size} className="shrink-0 text-muted-foreground" />
}

function coloured(Glyph: Icon, defaultColor: string, name: string) {
  const C = forwardRef<SVGSVGElement, IconProps>(function ColouredFileIcon({ color, weight, ...props }, ref) {
    return <Glyph ref={ref} color={color ?? defaultColor} weight={weight ?? 'duotone'} {...props} />
  })
  C.displayName = name
  return C
}

export const DocFileIcon = coloured(FileDoc, '#2B579A', 'DocFileIcon')
export const PdfFileIcon = coloured(FilePdf, '#e40F02', 'PdfFileIcon')
export const PptFileIcon = coloured(FilePpt, '#ff7900', 'PptFileIcon')
export const XlsFileIcon = coloured(FileXls, '#217346', 'XlsFileIcon')
export const ImageFileIcon = coloured(FileImage, '#4CAF50', 'ImageFileIcon')

const COLOURS: Array<[string, string[]]> = [
  ['#e40F02', ['pdf']],
  ['#2B579A', ['docx', 'doc', 'odt']],
  ['#ff7900', ['pptx', 'ppt', 'odp']],
  ['#217346', ['xlsx', 'xls', 'csv']],
  ['#4CAF50', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'tiff']],
  ['#059669', ['txt', 'md', 'rtf']],
  ['#f7df1e', ['js', 'jsx', 'ts', 'tsx', 'json']],
  ['#3776ab', ['py', 'ipynb']],
  ['#007396', ['java', 'class']],
  ['#00599C', ['cpp', 'c', 'h']],
  ['#239120', ['cs']],
  ['#00ADD8', ['go']],
  ['#CC342D', ['rb']],
  ['#777BB4', ['php']],
  ['#e38c00', ['sql']],
  ['#e34c26', ['html', 'xml']],
  ['#264de4', ['css', 'scss', 'sass']],
  ['#6366f1', ['eml']],
  ['#9333ea', ['zip', 'rar', '7z', 'tar']],
]
const COLOUR_BY_EXT = new Map(COLOURS.flatMap(([colour, exts]) => exts.map((e) => [e, colour] as const)))

const ICON_BY_EXT = new Map<string, ComponentType<IconProps>>([
  ['pdf', PdfFileIcon],
  ...(['docx', 'doc', 'odt'].map((e) => [e, DocFileIcon] as const)),
  ...(['pptx', 'ppt', 'odp'].map((e) => [e, PptFileIcon] as const)),
  ...(['xlsx', 'xls', 'csv'].map((e) => [e, XlsFileIcon] as const)),
  ...(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'tiff'].map((e) => [e, ImageFileIcon] as const)),
])

/** The icon and colour for a file name or path, by its lower-case extension. */
export function fileTypeStyle(name: string | null | undefined): { Icon: ComponentType<IconProps>; color: string } {
  const n = name ?? ''
  const dot = n.lastIndexOf('.')
  const ext = (dot >= 0 ? n.slice(dot + 1) : n).toLowerCase()
  return { Icon: ICON_BY_EXT.get(ext) ?? File, color: COLOUR_BY_EXT.get(ext) ?? '#757575' }
}
