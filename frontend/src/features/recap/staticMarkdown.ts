// A markdown text drawn as the notes editor draws it, without building an editor: parsed with the
// editor's own extensions and written out through their schema, so the elements (and with the editor's
// classes, the look) are the same. Points in it map to the same points in the editor's element.
import { getSchema } from '@tiptap/core'
import { MarkdownManager } from '@tiptap/markdown'
import { DOMSerializer, type Attrs, type DOMOutputSpec, type Node as DocNode, type Schema } from '@tiptap/pm/model'
import { noteExtensions } from '@/features/note-editor'

interface Renderer {
  schema: Schema
  manager: MarkdownManager
  serializer: DOMSerializer
}

let shared: Renderer | null = null

/** Sets up the parser and writer (once per page), so the first text drawn does not wait for it. */
export function prepareMarkdown(): void {
  renderer()
}

function renderer(): Renderer {
  if (shared) return shared
  const extensions = noteExtensions()
  const markdown = extensions.find((e) => e.name === 'markdown')
  const schema = getSchema(extensions)
  shared = {
    schema,
    manager: new MarkdownManager({ markedOptions: markdown?.options?.markedOptions, extensions }),
    serializer: DOMSerializer.fromSchema(schema),
  }
  return shared
}

/** The document the editor would hold for this markdown (an empty one holds one empty paragraph). */
export function markdownDoc(markdown: string): DocNode {
  const { schema, manager } = renderer()
  const json = markdown.trim() ? manager.parse(markdown) : null
  if (json?.content?.length) return schema.nodeFromJSON(json)
  return schema.topNodeType.createAndFill()!
}

// Given the node's attributes as the serializer gives them, it refuses a spec taken from an attribute.
const renderSpec = DOMSerializer.renderSpec as (
  doc: Document,
  spec: DOMOutputSpec,
  xmlNS: string | null,
  attrs: Attrs,
) => { dom: HTMLElement; contentDOM?: HTMLElement }

function trailingBreak(doc: Document): HTMLElement {
  const br = doc.createElement('br')
  br.className = 'ProseMirror-trailingBreak'
  return br
}

function renderNode(node: DocNode, r: Renderer, doc: Document): globalThis.Node {
  const { serializer } = r
  if (node.isText) return serializer.serializeNode(node, { document: doc })
  const toDOM = serializer.nodes[node.type.name]
  const { dom, contentDOM } = renderSpec(doc, toDOM(node), null, node.attrs)
  if (!contentDOM) return dom
  if (node.isTextblock) {
    contentDOM.append(serializer.serializeFragment(node.content, { document: doc }))
    // the editor ends a textblock that is empty, or ends with a break or a newline, with a break of its own
    const last = node.lastChild
    if (!last || !last.isText || /\n$/.test(last.text ?? '')) contentDOM.append(trailingBreak(doc))
  } else {
    node.forEach((child) => contentDOM.append(renderNode(child, r, doc)))
  }
  return dom
}

/**
 * The editor's block elements for this markdown, as a fragment. An empty text gets the placeholder the
 * editor shows on its empty first paragraph.
 */
export function renderMarkdown(markdown: string, placeholder: string, doc: Document = document): DocumentFragment {
  const r = renderer()
  const docNode = markdownDoc(markdown)
  const out = doc.createDocumentFragment()
  docNode.forEach((block) => out.append(renderNode(block, r, doc)))
  const first = out.firstElementChild
  if (docNode.childCount === 1 && docNode.firstChild?.isTextblock && docNode.firstChild.content.size === 0 && first) {
    first.setAttribute('data-placeholder', placeholder)
    first.classList.add('is-empty', 'is-editor-empty')
  }
  return out
}

/** A point in a text: the child indices from the root down to its node, and the offset there. */
export interface TextPoint {
  path: number[]
  offset: number
}

/** The point as child indices under `root`; null when the node is not inside it. */
export function pointIn(root: globalThis.Node, node: globalThis.Node, offset: number): TextPoint | null {
  const path: number[] = []
  for (let n: globalThis.Node | null = node; n !== root; n = n.parentNode) {
    if (!n?.parentNode) return null
    path.unshift(Array.prototype.indexOf.call(n.parentNode.childNodes, n))
  }
  return { path, offset }
}

/** The node and offset the point names under `root`; null when that node is not there. */
export function nodeAt(root: globalThis.Node, point: TextPoint): { node: globalThis.Node; offset: number } | null {
  let n: globalThis.Node = root
  for (const i of point.path) {
    const next = n.childNodes[i]
    if (!next) return null
    n = next
  }
  const size = n.nodeType === 3 ? (n.nodeValue ?? '').length : n.childNodes.length
  return { node: n, offset: Math.min(point.offset, size) }
}
