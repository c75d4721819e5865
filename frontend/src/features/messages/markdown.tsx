// Markdown of agent texts (GFM, sanitised, safe link targets, file paths as chips) and the plainer
// setting of question bubbles.
import { memo, useMemo, type ComponentPropsWithoutRef, type ReactNode } from 'react'
import Markdown, { type Components } from 'react-markdown'
import rehypeSanitize, { defaultSchema } from 'rehype-sanitize'
import remarkGfm from 'remark-gfm'
import { linkifyPaths, PathChip, splitPathReferences } from '@/features/chat'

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

function MdLink({ node: _node, href, children, ...props }: ComponentPropsWithoutRef<'a'> & { node?: unknown }) {
  if (href?.startsWith(FILEPATH)) return <PathChip filePath={filepathOf(href)} />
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

const components: Components = { a: MdLink, code: MdCode, pre: MdPre }
const remarkPlugins = [remarkGfm]
const rehypePlugins: Parameters<typeof Markdown>[0]['rehypePlugins'] = [[rehypeSanitize, markdownSanitizeSchema]]

const FENCE = /^ {0,3}(`{3,}|~{3,})/
const REFERENCE_DEFINITION = /^ {0,3}\[[^\]]+\]:/m

/**
 * The top-level blocks of a markdown text: split at blank lines outside fenced code; an indented line
 * after a blank line stays with its block (list continuations, indented code). A text with reference
 * definitions stays whole, since its links may point across blocks.
 */
export function markdownBlocks(text: string): string[] {
  if (REFERENCE_DEFINITION.test(text)) return [text]
  const blocks: string[] = []
  let current: string[] = []
  let blank = false
  let fence: string | null = null
  const close = () => {
    if (current.length > 0) blocks.push(current.join('\n'))
    current = []
  }
  for (const line of text.split('\n')) {
    const mark = FENCE.exec(line)?.[1]
    if (fence !== null) {
      current.push(line)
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
    current.push(line)
  }
  close()
  return blocks.length > 0 ? blocks : ['']
}

const MarkdownBlock = memo(function MarkdownBlock({ content, isStreaming }: { content: string; isStreaming: boolean }) {
  const text = isStreaming ? content : protectFilepathTargets(linkifyPaths(content))
  return (
    <Markdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} urlTransform={safeUrl} components={components}>
      {text}
    </Markdown>
  )
})

/** Parsed block by block, so a streaming answer re-parses only its last block. */
export const MarkdownContent = memo(function MarkdownContent({ content, isStreaming = false }: { content: string; isStreaming?: boolean }) {
  const blocks = useMemo(() => markdownBlocks(content), [content])
  return blocks.map((block, i) => <MarkdownBlock key={i} content={block} isStreaming={isStreaming && i === blocks.length - 1} />)
})

const questionComponents: Components = { a: NewTabLink }
const questionRehype: Parameters<typeof Markdown>[0]['rehypePlugins'] = [rehypeSanitize]

export const QuestionMarkdown = memo(function QuestionMarkdown({ content }: { content: string }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} rehypePlugins={questionRehype} urlTransform={safeUrl} components={questionComponents}>
      {content}
    </Markdown>
  )
})
