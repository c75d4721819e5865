// The documents and local files found for the typed text, documents first.
import { useQuery } from '@tanstack/react-query'
import { useEffect, useMemo } from 'react'
import { fileIconFor } from '@/features/messages'
import { useI18n } from '@/i18n/i18n'
import { docsSearchOptions, filesSearchOptions, resultRows, type ResultRow } from './api'
import { fileSizeText } from './bar'
import { Heading, Row } from './QuickChatLists'

/** A row's file icon in the colour of its kind. */
function KindIcon({ name }: { name: string }) {
  const { Icon, color } = fileIconFor(name)
  return <Icon className="size-4" weight="duotone" color={color} data-color={color} />
}

export default function QuickChatDocResults({
  query,
  highlight,
  onHighlight,
  onActivate,
  onRows,
}: {
  query: string
  highlight: number
  onHighlight: (i: number) => void
  onActivate: (row: ResultRow) => void
  onRows: (rows: ResultRow[]) => void
}) {
  const { t, locale } = useI18n()
  const docs = useQuery(docsSearchOptions(query))
  const files = useQuery(filesSearchOptions(query))
  const rows = useMemo(() => resultRows(docs.data, files.data), [docs.data, files.data])
  const keys = rows.map((r) => r.key).join('\n')
  useEffect(() => {
    onRows(rows)
    // reported when the list of keys changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [keys])

  const loading = (docs.isFetching && docs.data === undefined) || (files.isFetching && files.data === undefined)
  const settled = !docs.isFetching && !files.isFetching
  const docRows = rows.filter((r) => r.kind === 'doc')
  const fileRows = rows.filter((r) => r.kind === 'file')

  return (
    <div className="pb-2" data-testid="quick-chat-results">
      {docRows.length > 0 && <Heading>{t('quickChat.docs')}</Heading>}
      {docRows.map((r, i) =>
        r.kind === 'doc' ? (
          <Row
            key={r.key}
            testId="quick-chat-result"
            active={highlight === i}
            onHover={() => onHighlight(i)}
            onClick={() => onActivate(r)}
            icon={<KindIcon name={r.doc.file_type ? `.${r.doc.file_type}` : (r.doc.filename ?? '')} />}
            trailing={(r.doc.file_type ?? '').toUpperCase()}
          >
            {r.doc.title?.trim() || r.doc.filename}
          </Row>
        ) : null,
      )}
      {fileRows.length > 0 && <Heading>{t('quickChat.localFiles')}</Heading>}
      {fileRows.map((r, i) =>
        r.kind === 'file' ? (
          <Row
            key={r.key}
            testId="quick-chat-result"
            active={highlight === docRows.length + i}
            onHover={() => onHighlight(docRows.length + i)}
            onClick={() => onActivate(r)}
            icon={<KindIcon name={r.file.extension ? `.${r.file.extension}` : r.file.name} />}
            trailing={r.file.size && r.file.size > 0 ? fileSizeText(r.file.size, locale) : undefined}
          >
            {r.file.name}
            {r.file.parent && <span className="ml-2 inline-block max-w-[180px] truncate align-bottom text-xs text-muted-foreground">{r.file.parent}</span>}
          </Row>
        ) : null,
      )}
      {rows.length === 0 && loading && <div className="px-4 py-3 text-sm text-muted-foreground">{t('quickChat.searching')}</div>}
      {rows.length === 0 && settled && (
        <div className="px-4 py-3 text-sm text-muted-foreground">{t('quickChat.noResults')}</div>
      )}
    </div>
  )
}
