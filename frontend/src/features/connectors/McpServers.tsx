// Tool servers: the tile that sums them up, its dialog with one row per server, and the form that turns a
// pasted address, JSON configuration or command into a server after the user has seen it whole.
import { ArrowsClockwise, Globe, Plus, PlugsConnected, TerminalWindow, Trash, Warning } from '@phosphor-icons/react'
import { useState, type KeyboardEvent } from 'react'
import { toast } from 'sonner'
import { Badge } from '@/components/ui/badge'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { Textarea } from '@/components/ui/input'
import { Spinner } from '@/components/ui/spinner'
import { Switch } from '@/components/ui/switch'
import { useI18n, type TextKey } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { mcpAddBody, type McpServer } from './api'
import { useAddMcpServer, useDeleteMcpServer, useEnableMcpServer, useMcpServers, useParseMcpServer, useRestartMcpServer } from './hooks'
import { connectedCount, mcpStatus, namedValues, parseCandidate, targetText, toolCountText, transportLabel, type McpCandidate, type McpStatusLook } from './logic'
import { ConnectorTile, StatusDot } from './parts'

const STATUS_LOOK: Record<McpStatusLook, { dot: string; label: TextKey }> = {
  connected: { dot: 'bg-success', label: 'connectors.mcpStatusConnected' },
  failed: { dot: 'bg-destructive', label: 'connectors.mcpStatusFailed' },
  disabled: { dot: 'bg-muted-foreground/60', label: 'connectors.mcpStatusDisabled' },
  unknown: { dot: 'bg-muted-foreground/60', label: 'connectors.mcpStatusUnknown' },
}

export function McpTransportIcon({ type }: { type?: string }) {
  return type === 'stdio' ? <TerminalWindow data-icon="terminal" /> : <Globe data-icon="globe" />
}

function TransportBadge({ type }: { type?: string }) {
  return (
    <Badge variant="outline" data-testid="mcp-transport">
      <McpTransportIcon type={type} />
      {transportLabel(type)}
    </Badge>
  )
}

export function McpServerRow({ server }: { server: McpServer }) {
  const { t, locale } = useI18n()
  const [confirming, setConfirming] = useState(false)
  const restart = useRestartMcpServer()
  const remove = useDeleteMcpServer()
  const enable = useEnableMcpServer()
  const look = STATUS_LOOK[mcpStatus(server.status)]
  const target = targetText(server.config)
  const doRestart = async () => {
    try {
      await restart.mutateAsync(server.name)
      toast.success(t('connectors.mcpRestarted', { name: server.name }))
    } catch {
      toast.error(t('connectors.mcpRestartFailed', { name: server.name }))
    }
  }
  const doRemove = async () => {
    try {
      await remove.mutateAsync(server.name)
      toast.success(t('connectors.mcpRemoved', { name: server.name }))
      setConfirming(false)
    } catch {
      toast.error(t('connectors.mcpRemoveFailed', { name: server.name }))
    }
  }
  return (
    <div className="flex items-start gap-3 py-2" data-testid="mcp-row" data-name={server.name}>
      <StatusDot className={cn('mt-1.5', look.dot)} />
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex items-center gap-2">
          <span className="truncate text-sm font-medium">{server.name}</span>
          <TransportBadge type={server.config?.type ?? server.type} />
        </div>
        <div className="flex min-w-0 items-center gap-1 text-xs text-muted-foreground" data-testid="mcp-row-detail">
          {/* the address gives way: the state and the count stay on one line */}
          <span className="shrink-0 whitespace-nowrap">{t(look.label)}</span>
          <span>·</span>
          <span className="shrink-0 whitespace-nowrap" data-testid="mcp-tool-count">
            {toolCountText(server.tool_count, t, locale)}
          </span>
          {target && (
            <>
              <span>·</span>
              <span className="truncate font-mono" title={target}>
                {target}
              </span>
            </>
          )}
        </div>
        {server.error && <p className="truncate text-xs text-destructive" data-testid="mcp-row-error">{server.error}</p>}
      </div>
      <div className="flex shrink-0 items-center gap-1">
        <Switch
          aria-label={t('connectors.mcpEnable')}
          checked={server.enabled !== false}
          disabled={enable.isPending}
          onCheckedChange={(enabled) =>
            void enable.mutateAsync({ name: server.name, enabled }).catch(() => toast.error(t('connectors.mcpEnableFailed', { name: server.name })))
          }
        />
        {server.enabled && (
          <Button variant="ghost" size="icon-sm" aria-label={t('connectors.mcpRestart')} onClick={() => void doRestart()} disabled={restart.isPending}>
            <ArrowsClockwise className={cn(restart.isPending && 'animate-spin')} />
          </Button>
        )}
        {confirming ? (
          <>
            <Button variant="destructive" size="xs" onClick={() => void doRemove()} disabled={remove.isPending}>
              {remove.isPending ? '...' : t('connectors.yes')}
            </Button>
            <Button variant="ghost" size="xs" onClick={() => setConfirming(false)}>
              {t('connectors.no')}
            </Button>
          </>
        ) : (
          <Button variant="ghost" size="icon-sm" aria-label={t('connectors.mcpRemove')} onClick={() => setConfirming(true)}>
            <Trash />
          </Button>
        )}
      </div>
    </div>
  )
}

/** Every name and value of a pasted configuration's environment or headers, refused names marked. */
function NamedValues({ title, values, refused, testId }: { title: string; values: [string, string][]; refused: string[]; testId: string }) {
  if (values.length === 0) return null
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs text-muted-foreground">{title}</span>
      <dl className="rounded bg-muted p-2 font-mono text-xs" data-testid={testId}>
        {values.map(([name, value]) => (
          <div key={name} className={cn('break-all', refused.includes(name) && 'text-destructive line-through')} data-refused={refused.includes(name) || undefined}>
            <dt className="inline">{name}</dt>
            {' = '}
            <dd className="inline">{value}</dd>
          </div>
        ))}
      </dl>
    </div>
  )
}

export function AddMcpServerForm() {
  const { t } = useI18n()
  const [text, setText] = useState('')
  const [candidate, setCandidate] = useState<McpCandidate | null>(null)
  const parse = useParseMcpServer()
  const add = useAddMcpServer()

  const doParse = async () => {
    const input = text.trim()
    if (!input || parse.isPending) return
    try {
      const result = parseCandidate(await parse.mutateAsync({ input }))
      if ('name' in result) setCandidate(result)
      else toast.error(result.error || t('connectors.mcpCouldNotParse'))
    } catch {
      toast.error(t('connectors.mcpParseFailed'))
    }
  }
  const doAdd = async () => {
    if (!candidate) return
    try {
      await add.mutateAsync(mcpAddBody(candidate.name, candidate.config))
      toast.success(t('connectors.mcpAdded', { name: candidate.name }))
      setCandidate(null)
      setText('')
    } catch {
      toast.error(t('connectors.mcpAddFailed'))
    }
  }
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault()
      void doParse()
    }
  }

  if (candidate) {
    const command = candidate.config.type === 'stdio' ? (candidate.config.command ?? []).join(' ') : ''
    const refused = candidate.refusedEnv.length > 0
    return (
      <div className="flex flex-col gap-3 rounded-lg border border-primary/30 bg-primary/5 p-3" data-testid="mcp-candidate">
        <div className="flex items-center gap-2">
          <StatusDot className="bg-primary" />
          <span className="text-sm font-medium" data-testid="mcp-candidate-name">{candidate.name}</span>
          <TransportBadge type={candidate.config.type} />
        </div>
        {command && (
          <>
            <p className="flex items-center gap-1 text-xs text-muted-foreground">
              <Warning className="size-3.5" />
              {t('connectors.mcpCommandWarning')}
            </p>
            <pre className="whitespace-pre-wrap break-all rounded bg-muted p-2 font-mono text-xs" data-testid="mcp-candidate-command">
              {command}
            </pre>
          </>
        )}
        {typeof candidate.config.url === 'string' && (
          <p className="break-all font-mono text-xs" data-testid="mcp-candidate-url">{candidate.config.url}</p>
        )}
        <NamedValues title={t('connectors.mcpEnvironment')} values={namedValues(candidate.config, 'env')} refused={candidate.refusedEnv} testId="mcp-candidate-env" />
        <NamedValues title={t('connectors.mcpHeaders')} values={namedValues(candidate.config, 'headers')} refused={[]} testId="mcp-candidate-headers" />
        {refused && (
          <p className="flex items-start gap-1 text-xs text-destructive" role="alert" data-testid="mcp-candidate-refused">
            <Warning className="mt-0.5 size-3.5 shrink-0" />
            {t('connectors.mcpRefusedEnv', { names: candidate.refusedEnv.join(', ') })}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <Button
            variant="ghost"
            onClick={() => {
              setCandidate(null)
              setText('')
            }}
          >
            {t('common.cancel')}
          </Button>
          <Button onClick={() => void doAdd()} disabled={add.isPending || refused}>
            {add.isPending ? t('connectors.mcpAdding') : t('connectors.mcpAddServer')}
          </Button>
        </div>
      </div>
    )
  }
  return (
    <div className="flex flex-col gap-2">
      <Textarea
        data-testid="mcp-input"
        rows={2}
        className="font-mono text-xs"
        value={text}
        placeholder={t('connectors.mcpPastePlaceholder')}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
        spellCheck={false}
      />
      <div className="flex items-center justify-between gap-2">
        <p className="text-xs text-muted-foreground">{t('connectors.mcpPasteHint')}</p>
        <Button size="sm" onClick={() => void doParse()} disabled={parse.isPending || !text.trim()}>
          <Plus />
          {parse.isPending ? t('connectors.mcpParsing') : t('connectors.mcpAdd')}
        </Button>
      </div>
    </div>
  )
}

export function McpServerList() {
  const { t } = useI18n()
  const { data, isLoading } = useMcpServers()
  const servers = data?.servers ?? []
  return (
    <div className="flex max-h-[60vh] flex-col gap-2 overflow-y-auto">
      {isLoading ? (
        <div className="flex justify-center py-6">
          <Spinner size="md" />
        </div>
      ) : servers.length ? (
        <div className="flex flex-col [&>*+*]:border-t">
          {servers.map((s) => (
            <McpServerRow key={s.name} server={s} />
          ))}
        </div>
      ) : (
        <EmptyState size="sm" icon={<PlugsConnected />} title={t('connectors.mcpEmpty')} />
      )}
      <div className="border-t pt-3">
        <AddMcpServerForm />
      </div>
    </div>
  )
}

export function McpServersTile() {
  const { t } = useI18n()
  const [open, setOpen] = useState(false)
  const { data } = useMcpServers()
  const servers = data?.servers ?? []
  const connected = connectedCount(servers)
  return (
    <ConnectorTile
      testId="mcp-tile"
      icon={<PlugsConnected className="text-info" />}
      iconBackground="color-mix(in oklch, var(--info, #3b82f6) 12%, transparent)"
      title={t('connectors.mcpTitle')}
      subtitle={servers.length ? t('connectors.mcpConnectedOf', { connected, total: servers.length }) : undefined}
      badge={
        connected > 0 ? (
          <Badge variant="success">{t('connectors.mcpActive', { count: connected })}</Badge>
        ) : (
          <Badge variant="secondary">{t('connectors.mcpNoServers')}</Badge>
        )
      }
      dialogTitle={t('connectors.mcpTitle')}
      dialogDescription={t('connectors.mcpDescription')}
      open={open}
      onOpenChange={setOpen}
    >
      <McpServerList />
    </ConnectorTile>
  )
}
