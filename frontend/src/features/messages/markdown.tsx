// Markdown of agent texts (GFM, sanitised, safe link targets, file paths as chips) and the plainer
// setting of question bubbles.
import type { Element, Nodes, Parents } from 'hast'
import { toJsxRuntime } from 'hast-util-to-jsx-runtime'
import { urlAttributes } from 'html-url-attributes'
import { memo, useRef, type ComponentPropsWithoutRef, type ReactElement, type ReactNode } from 'react'
import { Fragment, jsx, jsxs } from 'react/jsx-runtime'
import { Image as ImageIcon } from '@phosphor-icons/react'
import Markdown, { type Components } from 'react-markdown'
import rehypeSanitize, { defaultSchema } from 'rehype-sanitize'
import remarkGfm from 'remark-gfm'
import remarkParse from 'remark-parse'
import remarkRehype from 'remark-rehype'
import { unified } from 'unified'
import { visit } from 'unist-util-visit'
import { VFile } from 'vfile'
import { useI18n } from '@/i18n/i18n'
import { useNavigate } from '@/lib/navigation'
import { ROUTES } from '@/lib/routes'
import { MARKDOWN_BOUNDS, parsableBlock, planBlocks, plainChunks } from './markdownBounds'
import { PathChip } from './references'
import { linkifyPaths, splitPathReferences } from './textMarkers'

const FILEPATH = 'filepath://'
const SAFE_SCHEMES = new Set(['http', 'https', 'irc', 'ircs', 'mailto', 'xmpp'])

export const markdownSanitizeSchema = {
  ...defaultSchema,
  protocols: {
    ...defaultSchema.protocols,
    href: [...(defaultSchema.protocols?.href ?? []), 'filepath'],
    src: [...(defaultSchema.protocols?.src ?? []), 'data', 'blob', 'asset'],
  },
}

/** Link targets and image sources: file paths, relative addresses and a few plain schemes pass. */
export function safeUrl(url: string): string {
  if (url.startsWith(FILEPATH)) return url
  const colon = url.indexOf(':')
  if (colon < 0) return url
  const end = url.search(/[/?#]/)
  if (end >= 0 && end < colon) return url
  return SAFE_SCHEMES.has(url.slice(0, colon).toLowerCase()) ? url : ''
}

// The target's path is percent-encoded here so that the markdown layer keeps it byte for byte.
const FILEPATH_LINK = /\]\(filepath:\/\/([^)\s]*)\)/g
export function protectFilepathTargets(markdown: string): string {
  return markdown.replace(FILEPATH_LINK, (_, path: string) => `](${FILEPATH}${encodeURIComponent(path)})`)
}

export function filepathOf(href: string): string {
  const raw = href.slice(FILEPATH.length)
  try {
    return decodeURIComponent(raw)
  } catch {
    return raw
  }
}

/** The one path a text is made of, or undefined. */
export function singlePath(text: string): string | undefined {
  const trimmed = text.trim()
  if (!trimmed.includes('/') && !trimmed.includes('\\')) return undefined
  const segs = splitPathReferences(trimmed)
  return segs.length === 1 && segs[0].type === 'path' ? segs[0].value : undefined
}

type HastNode = { type: string; value?: string; tagName?: string; children?: HastNode[] }
const hastText = (n: HastNode | undefined): string => (!n ? '' : n.type === 'text' ? (n.value ?? '') : (n.children ?? []).map(hastText).join(''))

function NewTabLink({ node: _node, ...props }: ComponentPropsWithoutRef<'a'> & { node?: unknown }) {
  return <a {...props} target="_blank" rel="noopener noreferrer" />
}

const APP_SECTIONS = [ROUTES.chat, ROUTES.docs, ROUTES.explore, ROUTES.tasks, ROUTES.recap, ROUTES.notes, ROUTES.settings]
/** A page of the interface ("/settings/keys/"), not a site or a file: followed in the window. */
export const isAppPath = (href: string) => APP_SECTIONS.some((s) => href === s || (href.startsWith(s) && /^[/?#]/.test(href.slice(s.length))))

function MdLink({ node: _node, href, children, ...props }: ComponentPropsWithoutRef<'a'> & { node?: unknown }) {
  const navigate = useNavigate()
  if (href?.startsWith(FILEPATH)) return <PathChip filePath={filepathOf(href)} />
  if (href && isAppPath(href)) {
    return (
      <a
        {...props}
        href={href}
        onClick={(e) => {
          e.preventDefault()
          navigate(href)
        }}
      >
        {children}
      </a>
    )
  }
  return (
    <a {...props} href={href} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  )
}

function MdCode({ node: _node, children, ...props }: ComponentPropsWithoutRef<'code'> & { node?: unknown }) {
  const text = typeof children === 'string' ? children : Array.isArray(children) && children.every((c) => typeof c === 'string') ? children.join('') : undefined
  if (text === undefined || !text.includes('/')) return <code {...props}>{children}</code>
  const segs = splitPathReferences(text)
  if (!segs.some((s) => s.type === 'path')) return <code {...props}>{children}</code>
  if (segs.length === 1) return <PathChip filePath={segs[0].value} />
  return <code {...props}>{segs.map((s, i): ReactNode => (s.type === 'path' ? <PathChip key={i} filePath={s.value} /> : s.value))}</code>
}

function MdPre({ node, children, ...props }: ComponentPropsWithoutRef<'pre'> & { node?: HastNode }) {
  const code = node?.children?.find((c) => c.type === 'element' && c.tagName === 'code')
  const path = code ? singlePath(hastText(code)) : undefined
  if (path !== undefined && hastText(code).trim() === path) return <PathChip filePath={path} />
  return <pre {...props}>{children}</pre>
}

/** Room left of the items for the widest number, so markers from 10 on are not cut off at the block's edge. */
export function listIndent(start: number, items: number): string | undefined {
  const digits = String(Math.abs(start + Math.max(0, items - 1))).length
  return digits > 1 ? `${+(1 + 0.65 * digits).toFixed(2)}em` : undefined
}

function MdOl({ node, start, style, ...props }: ComponentPropsWithoutRef<'ol'> & { node?: HastNode }) {
  const items = node?.children?.filter((c) => c.type === 'element' && c.tagName === 'li').length ?? 0
  const indent = listIndent(start ?? 1, items)
  return <ol {...props} start={start} style={indent ? { ...style, paddingLeft: indent } : style} />
}

/** The host of a web address, or undefined. */
const hostOf = (address: string) => {
  try {
    return new URL(address).host || undefined
  } catch {
    return undefined
  }
}

/**
 * An image in a model's text is never loaded by itself (its address could carry what the page shows to
 * anyone): it is a link that opens it in the browser on a click, named by its description or its host.
 */
function MdImage({ src, alt }: ComponentPropsWithoutRef<'img'> & { node?: unknown }) {
  const { t } = useI18n()
  const address = typeof src === 'string' && /^https?:\/\//i.test(src) ? src : undefined
  const label = alt?.trim() || (address && hostOf(address)) || t('message.image')
  const content = (
    <>
      <ImageIcon aria-hidden className="mr-1 inline size-3.5 align-[-2px]" />
      {label}
    </>
  )
  return address ? (
    <a href={address} target="_blank" rel="noopener noreferrer" title={t('message.remoteImage', { address })} data-slot="markdown-image">
      {content}
    </a>
  ) : (
    <span data-slot="markdown-image">{content}</span>
  )
}

const components: Components = { a: MdLink, code: MdCode, pre: MdPre, ol: MdOl, img: MdImage }

const FENCE = /^ {0,3}(`{3,}|~{3,})/
const REFERENCE_DEFINITION = /^ {0,3}\[[^\]]+\]:/m

/** A text split into its top-level blocks, with where its last block starts (for a text that grows). */
export interface BlockSplit {
  text: string
  blocks: string[]
  /** Offset in `text` of the last block's first line. */
  lastStart: number
}

/** The blocks of `text` from offset `from` (a line start outside any block), and where the last one starts. */
function splitLines(text: string, from: number): { blocks: string[]; lastStart: number } {
  const blocks: string[] = []
  let current: string[] = []
  let currentStart = from
  let lastStart = from
  let blank = false
  let fence: string | null = null
  const close = () => {
    if (current.length > 0) {
      blocks.push(current.join('\n'))
      lastStart = currentStart
    }
    current = []
  }
  const add = (line: string, at: number) => {
    if (current.length === 0) currentStart = at
    current.push(line)
  }
  for (let at = from; at <= text.length; ) {
    let end = text.indexOf('\n', at)
    if (end < 0) end = text.length
    const line = text.slice(at, end)
    const lineAt = at
    at = end + 1
    const mark = FENCE.exec(line)?.[1]
    if (fence !== null) {
      add(line, lineAt)
      if (mark && mark[0] === fence[0] && mark.length >= fence.length && line.trim() === mark) fence = null
      continue
    }
    if (line.trim() === '') {
      if (current.length > 0) blank = true
      continue
    }
    if (blank) {
      if (/^\s/.test(line)) current.push('')
      else close()
      blank = false
    }
    if (mark) fence = mark
    add(line, lineAt)
  }
  close()
  return { blocks, lastStart }
}

/**
 * The top-level blocks of a markdown text: split at blank lines outside fenced code; an indented line
 * after a blank line stays with its block (list continuations, indented code). A text with reference
 * definitions stays whole, since its links may point across blocks.
 *
 * Given the split of an earlier text that this one extends (a streamed answer), only the earlier last
 * block and what follows are split again: the blocks before it are closed and cannot change.
 */
export function splitBlocks(text: string, prev?: BlockSplit): BlockSplit {
  const grows = prev !== undefined && prev.blocks.length > 1 && text.length >= prev.text.length && text.startsWith(prev.text)
  if (grows && !REFERENCE_DEFINITION.test(text.slice(prev.lastStart))) {
    const tail = splitLines(text, prev.lastStart)
    return { text, blocks: [...prev.blocks.slice(0, -1), ...tail.blocks], lastStart: tail.lastStart }
  }
  if (REFERENCE_DEFINITION.test(text)) return { text, blocks: [text], lastStart: 0 }
  const { blocks, lastStart } = splitLines(text, 0)
  return { text, blocks: blocks.length > 0 ? blocks : [''], lastStart }
}

export const markdownBlocks = (text: string): string[] => splitBlocks(text).blocks

// One processor for every block (making one per block cost more than parsing a short block). The steps
// after it are those of the markdown component: raw HTML left as text, link targets and sources through
// the URL rule, then React elements.
const blockProcessor = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true }).use(rehypeSanitize, markdownSanitizeSchema).freeze()

function renderMarkdown(text: string): ReactNode {
  const file = new VFile(text)
  const tree = blockProcessor.runSync(blockProcessor.parse(file), file)
  visit(tree, (node: Nodes, index: number | undefined, parent: Parents | undefined) => {
    if (node.type === 'raw' && parent && typeof index === 'number') {
      parent.children[index] = { type: 'text', value: node.value }
      return index
    }
    if (node.type !== 'element') return
    const el = node as Element
    for (const [key, tags] of Object.entries(urlAttributes)) {
      if (Object.hasOwn(el.properties, key) && (tags === null || tags.includes(el.tagName))) el.properties[key] = safeUrl(String(el.properties[key] || ''))
    }
  })
  return toJsxRuntime(tree, { Fragment, components, ignoreInvalidStyle: true, jsx, jsxs, passKeys: true, passNode: true })
}

let warmed = false
/** The warming texts, one task each: the parser's first run of each kind of text compiles its code. */
const WARM_TEXTS = ['A short text.', 'A *short* **text** with `code`.', 'A [link](https://example.com).', '- one\n- two\n\n1. three']
/**
 * Runs the parser on small texts, so that the first answer does not pay for compiling its code (about 10 ms
 * on its first block otherwise); a text a task, as each first run is itself a long one. Called when a page
 * that shows answers is idle.
 */
export function warmMarkdown(): void {
  if (warmed) return
  warmed = true
  const warm = (i: number) => {
    renderMarkdown(WARM_TEXTS[i])
    if (i + 1 < WARM_TEXTS.length) setTimeout(() => warm(i + 1), 0)
  }
  warm(0)
}

const MarkdownBlock = memo(function MarkdownBlock({ content, isStreaming }: { content: string; isStreaming: boolean }) {
  return renderMarkdown(isStreaming ? content : protectFilepathTargets(linkifyPaths(content)))
})

const PlainChunk = memo(function PlainChunk({ text }: { text: string }) {
  return <div>{text}</div>
})

function NotShown({ count }: { count: number }) {
  const { t } = useI18n()
  return (
    <div className="mt-1 text-xs text-muted-foreground italic" data-slot="not-shown">
      {t('message.notShown', { count })}
    </div>
  )
}

/**
 * Text shown as it is written, in pieces: a growing one redraws and lays out only its last piece. Only its
 * first part is drawn (laying out megabytes would stall the window); the rest is counted.
 */
function PlainText({ text, slot }: { text: string; slot: string }) {
  const shown = text.length > MARKDOWN_BOUNDS.shownPlainBytes ? text.slice(0, MARKDOWN_BOUNDS.shownPlainBytes) : text
  return (
    <div className="whitespace-pre-wrap [overflow-wrap:anywhere]" data-slot={slot}>
      {plainChunks(shown).map((chunk, i) => (
        <PlainChunk key={i} text={chunk} />
      ))}
      {shown !== text && <NotShown count={text.length - shown.length} />}
    </div>
  )
}

interface BlockProps {
  content: string
  isStreaming: boolean
  /** Past the markdown bounds: shown as plain text, never parsed. */
  plain: boolean
  /** While it streams, the start of the block last parsed; the rest shows plain until the next parse. */
  parsed: string
}

const Block = memo(function Block({ content, isStreaming, plain, parsed }: BlockProps) {
  if (plain) return <PlainText text={content} slot="plain-block" />
  if (parsed === content) return <MarkdownBlock content={content} isStreaming={isStreaming} />
  return (
    <>
      <MarkdownBlock content={parsed} isStreaming />
      <PlainText text={content.slice(parsed.length)} slot="stream-tail" />
    </>
  )
})

type BlockElement = ReactElement<BlockProps>

// A streaming block is parsed again on every piece while it is short, then only once it has grown by a
// quarter since its last parse: the parses of a block that grows to n bytes cost a few parses of n bytes.
const REPARSE_ALWAYS_BYTES = 2_048
const REPARSE_GROWTH = 1.25

/** The part of the streaming last block to parse now: all of it, or the part parsed last time. */
function streamedPart(block: string, before: string | undefined): string {
  if (before === undefined || block.length <= REPARSE_ALWAYS_BYTES || !block.startsWith(before)) return block
  return block.length >= before.length * REPARSE_GROWTH ? block : before
}

/**
 * Parsed block by block, so a streaming answer re-parses only its last block. The last render's split
 * and elements are kept: a grown text splits again from its last block, and the blocks that did not
 * change keep their elements, which React passes over without comparing them. A block past the
 * markdown bounds (its size, nesting or delimiters, or the text's parsed total) shows as plain text.
 */
export const MarkdownContent = memo(function MarkdownContent({ content, isStreaming = false }: { content: string; isStreaming?: boolean }) {
  const last = useRef<{ split: BlockSplit; elements: BlockElement[]; parsable: (boolean | undefined)[]; streamed?: string } | null>(null)
  const prev = last.current
  const split = prev?.split.text === content ? prev.split : splitBlocks(content, prev?.split)
  const end = split.blocks.length - 1
  // each block's own bounds checked once: a block the last render checked keeps its answer
  const parsable: (boolean | undefined)[] = []
  const plan = planBlocks(split.blocks, (i) => {
    const block = split.blocks[i]
    const known = prev?.split.blocks[i] === block ? prev.parsable[i] : undefined
    return (parsable[i] = known ?? parsableBlock(block))
  })
  let streamed: string | undefined
  const elements: BlockElement[] = split.blocks.slice(0, plan.count).map((block, i) => {
    const streaming = isStreaming && i === end
    const plain = plan.plain[i]
    let parsed = block
    if (streaming && !plain) parsed = streamed = streamedPart(block, prev?.streamed)
    const old = prev?.elements[i]
    const p = old?.props
    return p && p.content === block && p.isStreaming === streaming && p.plain === plain && p.parsed === parsed ? old : <Block key={i} content={block} isStreaming={streaming} plain={plain} parsed={parsed} />
  })
  last.current = { split, elements, parsable, streamed }
  if (plan.count === split.blocks.length) return elements
  return [...elements, <PlainText key="rest" text={split.blocks.slice(plan.count).join('\n\n')} slot="plain-block" />]
})

const storedComponents: Components = { a: NewTabLink, img: MdImage }
const gfmPlugins = [remarkGfm]
const sanitizePlugins: Parameters<typeof Markdown>[0]['rehypePlugins'] = [rehypeSanitize]

const StoredBlock = memo(function StoredBlock({ content, gfm }: { content: string; gfm: boolean }) {
  return (
    <Markdown remarkPlugins={gfm ? gfmPlugins : undefined} rehypePlugins={sanitizePlugins} urlTransform={safeUrl} components={storedComponents}>
      {content}
    </Markdown>
  )
})

/**
 * Markdown of a kept text a model may have written (a question, a remembered fact, a skill): sanitised,
 * links in a new window, pictures as links, and within the markdown bounds block by block, as an answer.
 */
export const BoundedMarkdown = memo(function BoundedMarkdown({ content, gfm = true }: { content: string; gfm?: boolean }) {
  const { blocks } = splitBlocks(content)
  const plan = planBlocks(blocks, (i) => parsableBlock(blocks[i]))
  const shown = blocks
    .slice(0, plan.count)
    .map((block, i) => (plan.plain[i] ? <PlainText key={i} text={block} slot="plain-block" /> : <StoredBlock key={i} content={block} gfm={gfm} />))
  if (plan.count < blocks.length) shown.push(<PlainText key="rest" text={blocks.slice(plan.count).join('\n\n')} slot="plain-block" />)
  return shown
})
