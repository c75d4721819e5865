import { File, FileSql } from '@phosphor-icons/react'
import { render, screen } from '@testing-library/react'
import { FILE_ICON_PATHS, FileIcon, fileTypeStyle, ImageFileIcon, PdfFileIcon } from './file-icons'
import { Logo } from './Logo'

describe('FileIcon', () => {
  it('has 78 extensions over 37 pictures', () => {
    expect(FILE_ICON_PATHS.size).toBe(78)
    expect(new Set(FILE_ICON_PATHS.values()).size).toBe(37)
  })

  it.each([
    ['pdf', '/file-icons/pdf.png', 'PDF'],
    ['.pdf', '/file-icons/pdf.png', 'PDF'],
    ['.tsx', '/file-icons/ts.svg', 'TSX'],
    ['.gz', '/file-icons/zip.svg', 'GZ'],
  ])('%s draws %s', (ext, src, alt) => {
    render(<FileIcon extension={ext} size={24} />)
    const img = screen.getByRole('img')
    expect(img).toHaveAttribute('src', src)
    expect(img).toHaveAttribute('alt', alt)
    expect(img).toHaveAttribute('width', '24')
  })

  it.each([
    ['PDF', 'File'],
    ['.tar.gz', 'File'],
    ['.sql', 'FileSql'],
  ])('%s draws the %s glyph', (ext, glyph) => {
    const { container } = render(<FileIcon extension={ext} />)
    expect(container.querySelector('img')).toBeNull()
    const expected = render(glyph === 'FileSql' ? <FileSql weight="duotone" /> : <File weight="duotone" />)
    expect(container.querySelector('svg path')?.getAttribute('d')).toBe(expected.container.querySelector('svg path')?.getAttribute('d'))
  })
})

describe('fileTypeStyle', () => {
  it.each([
    ['REPORT.PDF', PdfFileIcon, '#e40F02'],
    ['/tmp/a.tar.gz', File, '#757575'],
    ['notes.md', File, '#059669'],
    ['', File, '#757575'],
    [undefined, File, '#757575'],
    ['Makefile', File, '#757575'],
    ['photo.JPeG', ImageFileIcon, '#4CAF50'],
    ['script.py', File, '#3776ab'],
  ])('%s', (name, Icon, color) => {
    expect(fileTypeStyle(name)).toEqual({ Icon, color })
  })
})

describe('Logo', () => {
  it('holds the light and dark images with the alternative text', () => {
    render(<Logo />)
    const imgs = screen.getAllByAltText('WYK')
    expect(imgs.map((i) => i.getAttribute('src'))).toEqual(['/wyk-icon-light.svg', '/logo-wyk.png'])
    expect(imgs[0]).toHaveClass('dark:hidden')
    expect(imgs[1]).toHaveClass('hidden', 'dark:block')
  })
})
