import { fireEvent, screen } from '@testing-library/react'
import { renderWithApp } from '@/test/render'
import { ReferenceText } from './references'
import {
  displayCacheSize,
  documentTitle,
  extractImageMarkers,
  findDocumentPath,
  imageDisplayText,
  linkifyPaths,
  parseAudioMarker,
  parseBatchOutput,
  parseElementReference,
  parseSkillsOutput,
  splitFolderSuffix,
  splitPathReferences,
  stripDisplayMarkers,
  stripToolPrefix,
} from './textMarkers'

describe('stripDisplayMarkers', () => {
  it.each([
    ['no marker: untrimmed', '  plain  ', false, '  plain  '],
    ['a status line', ' done \n✓ [3] read_file a.txt\n', false, 'done'],
    ['progress, links, canvas, compaction, preview', 'a\n⏳ grep...\nb🔗PROJECT:p🔗🎨CANVAS:{}🎨📦COMPACT:x📦🌐PREVIEW:/x🌐', false, 'ab'],
    ['learned skill across lines, source tag, reasoning', 'x🧠LEARNED:{\n"a":1}🧠 <Source id="s1"/> <think>why\nso</think>y', false, 'x  y'],
    ['an unclosed think stays while streaming', 'ok <think>still', true, 'ok <think>still'],
    ['an image marker', 'see\n📷IMAGE:data:image/png;base64,AA\nafter', false, 'seeafter'],
    // the forms below are read in one pass (tried at every opening, they were quadratic and froze the window)
    ['reasoning from its last opening, opened again before its close', 'a <think>x <think>y</think>b', false, 'a <think>x b'],
    ['a source tag broken by another', '<Source id=<Source id="s"/>z', false, '<Source id=z'],
  ])('%s', (_n, text, streaming, out) => expect(stripDisplayMarkers(text, streaming)).toBe(out))

  it('caches finished texts only, dropping the 100 oldest when full', () => {
    const before = displayCacheSize()
    stripDisplayMarkers('streaming ✓', true)
    expect(displayCacheSize()).toBe(before)
    for (let i = 0; displayCacheSize() < 500; i++) stripDisplayMarkers(`fill ${i} ✓`)
    stripDisplayMarkers('one more ✓')
    expect(displayCacheSize()).toBe(401)
  })

  it('strips the tool prefix', () => expect([stripToolPrefix('wyk_grep'), stripToolPrefix('grep_wyk_')]).toEqual(['grep', 'grep_wyk_']))
})

describe('paths and element references', () => {
  const seg = (type: string, value: string) => ({ type, value })
  it.each([
    ['see /Users/ann/a.txt.', [seg('text', 'see '), seg('path', '/Users/ann/a.txt'), seg('text', '.')]],
    ['file:///Users/ann/a.txt', [seg('text', 'file:///Users/ann/a.txt')]],
    ['/tmp/ alone', [seg('text', '/tmp/ alone')]],
    ['/tmp/x', [seg('path', '/tmp/x')]],
    ['~/a', [seg('path', '~/a')]],
    ['at C:\\Users\\ann, then', [seg('text', 'at '), seg('path', 'C:\\Users\\ann'), seg('text', ', then')]],
    ['c:\\Users\\ann', [seg('text', 'c:\\Users\\ann')]],
    [
      'fix [element: <div.box> at #root > /home/a/b "In /home/a/b"]\nnow',
      [seg('text', 'fix '), seg('element-ref', '[element: <div.box> at #root > /home/a/b "In /home/a/b"]\n'), seg('text', 'now')],
    ],
  ])('splitPathReferences(%j)', (text, out) => expect(splitPathReferences(text)).toEqual(out))

  it('reads an element reference', () => {
    expect(parseElementReference('[element: <button.primary.large> at #root > div "Save"]')).toEqual({ tag: 'button', classes: '.primary.large', text: 'Save' })
    expect(parseElementReference('[element: <span> at .x]')).toEqual({ tag: 'span', classes: '', text: '' })
    expect(parseElementReference('[element: broken]')).toBeUndefined()
  })

  it('links bare paths and leaves code and links alone', () => {
    expect(linkifyPaths('Open /home/a/b.md, or `/home/a/c` or [x](/home/a/d)\n```\n/home/a/e\n```\nand ~/f:')).toBe(
      'Open [/home/a/b.md](filepath:///home/a/b.md), or `/home/a/c` or [x](/home/a/d)\n```\n/home/a/e\n```\nand [~/f](filepath://~/f):',
    )
    expect(linkifyPaths('http://x/home/ab')).toBe('http://x/home/ab'.replace('/home/ab', '[/home/ab](filepath:///home/ab)'))
  })

  it('splits the attached-folder block off a user text', () => {
    expect(splitFolderSuffix('Look here\n\n[Folder: \n  /home/a/one \n\n /home/a/two\n]  ')).toEqual({ cleanText: 'Look here', folderPaths: ['/home/a/one', '/home/a/two'] })
    expect(splitFolderSuffix('[Folder: x] then more')).toEqual({ cleanText: '[Folder: x] then more', folderPaths: [] })
  })

  it('renders paths as chips that keep the click to themselves', () => {
    const outer = vi.fn()
    renderWithApp(
      <div onClick={outer}>
        <ReferenceText text="Read /home/a/b.txt now" className="p" />
      </div>,
    )
    const chip = screen.getByRole('button', { name: '/home/a/b.txt' })
    expect(chip).toHaveAttribute('title', 'Open /home/a/b.txt')
    fireEvent.click(chip)
    fireEvent.keyDown(chip, { key: 'Enter' })
    expect(outer).not.toHaveBeenCalled()
  })
})

describe('tool output grammars', () => {
  it.each([
    ['🔊AUDIO:QUJD:1500🔊 spoken words', { base64: 'QUJD', duration: 1500, audioId: 'audio_m1_QUJD_1500', wasStreamed: false }, 'spoken words'],
    ['before 🔊AUDIO:QUJD:1500:9f1c🔊', { base64: 'QUJD', duration: 1500, audioId: '9f1c', wasStreamed: true }, 'before'],
    ['🔊AUDIO:QUJD:77:1234🔊', { base64: 'QUJD:77', duration: 1234, audioId: 'audio_m1_QUJD:77_1234', wasStreamed: false }, ''],
  ])('parseAudioMarker(%j)', (output, marker, displayText) => expect(parseAudioMarker(output, 'm1')).toEqual({ marker, displayText }))

  it.each(['no marker', '🔊AUDIO:QUJD', '🔊AUDIO:🔊', '🔊AUDIO:QUJD:x1🔊', '🔊AUDIO::12🔊'])('parseAudioMarker(%j) is nothing', (output) =>
    expect(parseAudioMarker(output)).toBeUndefined(),
  )

  it('reads image markers only for inline images', () => {
    const withImage = 'shot 📷IMAGE:data:image/png;base64,AA done'
    expect(extractImageMarkers(withImage)).toEqual(['data:image/png;base64,AA'])
    expect(imageDisplayText(withImage)).toBe('shot  done')
    expect(extractImageMarkers('📷IMAGE:https://x.test/a.png')).toEqual([])
    expect(imageDisplayText('📷IMAGE:https://x.test/a.png')).toBe('📷IMAGE:https://x.test/a.png')
  })

  it.each([
    ['[{"skill_id":"a"}]', [{ skill_id: 'a' }]],
    [JSON.stringify('intro 🔎SKILLS:[{"skill_id":"b"}]🔎'), [{ skill_id: 'b' }]],
    ['[{"skill_id":""}]', undefined],
    ['not json', undefined],
  ])('parseSkillsOutput(%j)', (output, out) => expect(parseSkillsOutput(output)).toEqual(out))

  it.each([
    ['Saved. Path: `/home/a/My Doc.pdf`', '/home/a/My Doc.pdf'],
    ['Path: /home/a/r.docx done', '/home/a/r.docx'],
    ['Wrote 120 characters to C:\\out\\n.txt', 'C:\\out\\n.txt'],
    ['Made /home/a/x and /home/a/Report.PDF.', '/home/a/Report.PDF'],
    ['A:/x.md.bak and C:\\y.csv', 'A:/x.md'],
    ['/a.pdfx/b.txt"', '/a.pdfx/b.txt'],
    ['see /a/b /c.pdf', '/c.pdf'],
    ['/a/b/c', undefined],
    ['nothing here', undefined],
  ])('findDocumentPath(%j)', (output, path) => expect(findDocumentPath(output)).toBe(path))

  it('names a document', () => {
    expect(documentTitle('Created **Draft** as **Q3 plan.docx**', '/a/b.docx')).toBe('Q3 plan.docx')
    expect(documentTitle('Created', '/a/b.docx')).toBe('b.docx')
    expect(documentTitle('Created', undefined)).toBe('Document')
  })

  it('reads batch entries and their errors', () => {
    expect(parseBatchOutput('Ran 2 tools:\n[1] grep: Error: no such file\n[2] read_file: contents [x]\n[3] bash: timed out')).toEqual([
      { index: 1, toolName: 'grep', output: 'Error: no such file', isError: true },
      { index: 2, toolName: 'read_file', output: 'contents [x]', isError: false },
      { index: 3, toolName: 'bash', output: 'timed out', isError: true },
    ])
  })
})
