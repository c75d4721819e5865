// The icon and colour a file is drawn with wherever a file shows: the composer's strip, message tiles, the
// Docs dialog and the quick-chat rows.
import { fileTypeStyle } from '@/components/brand/file-icons'

/** PDF, word-processing, sheet, slide and picture files have their own coloured icon; code and text files a colour. */
export const fileIconFor = (name: string | null | undefined) => fileTypeStyle(name)
