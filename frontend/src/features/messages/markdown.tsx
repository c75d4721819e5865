// Markdown of agent texts (GFM, sanitised, safe link targets, file paths as chips) and the plainer
// setting of question bubbles.
import type { Element, Nodes, Parents } from 'hast'
import { toJsxRuntime } from 'hast-util-to-jsx-runtime'
import { urlAttributes } from 'html-url-attributes'
import { memo, useMemo, type ComponentPropsWithoutRef, type ReactNode } from 'react'
import { Fragment, jsx, jsxs } from 'react/jsx-runtime'
import Markdown, { type Components } from 'react-markdown'
import rehypeSanitize, { defaultSchema } from 'rehype-sanitize'
import remarkGfm from 'remark-gfm'
import remarkParse from 'remark-parse'
import remarkRehype from 'remark-rehype'
import { unified } from 'unified'
import { visit } from 'unist-util-visit'
import { VFile } from 'vfile'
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

const MarkdownBlock = memo(function MarkdownBlock({ content, isStreaming }: { content: string; isStreaming: boolean }) {
  return renderMarkdown(isStreaming ? content : protectFilepathTargets(linkifyPaths(content)))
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
