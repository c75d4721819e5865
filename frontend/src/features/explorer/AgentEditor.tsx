// The agent editor: creates a profile or changes one (its id stays), with the id and number limits checked.
import { useState, type FormEvent } from 'react'
import { Button } from '@/components/ui/button'
import { Input, Textarea } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import { Switch } from '@/components/ui/switch'
import { cn } from '@/lib/utils'
import { useCreateAgent, useUpdateAgent, type Agent } from './api'
import { Overlay, OverlayError } from './Overlay'
import {
  agentCreateBody,
  agentFormValid,
  agentLimitsError,
  agentUpdateBody,
  initialAgentForm,
  isValidAgentId,
  readNumber,
  type AgentForm,
} from './rules'

interface AgentEditorProps {
  mode: 'create' | 'edit'
  agent?: Agent
  onClose: () => void
}

export function AgentEditor({ mode, agent, onClose }: AgentEditorProps) {
  const [form, setForm] = useState<AgentForm>(() => initialAgentForm(mode === 'edit' ? agent : undefined))
  const [error, setError] = useState<string | null>(null)
  const create = useCreateAgent()
  const update = useUpdateAgent()
  const saving = create.isPending || update.isPending
  const set = <K extends keyof AgentForm>(key: K, value: AgentForm[K]) => setForm((f) => ({ ...f, [key]: value }))
  const idInvalid = mode === 'create' && form.agentId !== '' && !isValidAgentId(form.agentId)

  const submit = (e: FormEvent) => {
    e.preventDefault()
    if (!agentFormValid(form, mode) || saving) return
    const limits = agentLimitsError(form)
    if (limits) {
      setError(limits)
      return
    }
    setError(null)
    const done = { onSuccess: onClose, onError: (err: Error) => setError(err.message) }
    if (mode === 'create') create.mutate(agentCreateBody(form), done)
    else if (agent) update.mutate({ agentId: agent.agent_id, data: agentUpdateBody(form) }, done)
  }

  return (
    <Overlay title={mode === 'create' ? 'New Agent' : `Edit ${agent?.name ?? ''}`} onClose={onClose}>
      <form onSubmit={submit} className="flex flex-col gap-3">
        {mode === 'create' && (
          <div className="flex flex-col gap-1">
            <Label htmlFor="agent-id">Agent ID</Label>
            <Input
              id="agent-id"
              className={cn('font-mono', idInvalid && 'border-destructive')}
              placeholder="my-agent"
              value={form.agentId}
              onChange={(e) => set('agentId', e.target.value.toLowerCase())}
            />
            {idInvalid && (
              <p className="text-xs text-destructive">Lowercase letters, numbers, hyphens, underscores only (max 64)</p>
            )}
          </div>
        )}
        <div className="flex flex-col gap-1">
          <Label htmlFor="agent-name">Name *</Label>
          <Input id="agent-name" placeholder="My Agent" value={form.name} onChange={(e) => set('name', e.target.value)} />
        </div>
        <div className="flex flex-col gap-1">
          <Label htmlFor="agent-description">Description</Label>
          <Input
            id="agent-description"
            placeholder="What this agent does..."
            value={form.description}
            onChange={(e) => set('description', e.target.value)}
          />
        </div>
        <div className="flex flex-col gap-1">
          <Label htmlFor="agent-prefix">System Prompt Prefix</Label>
          <p className="text-xs text-muted-foreground">Gets prepended to the system prompt when this agent runs.</p>
          <Textarea
            id="agent-prefix"
            rows={6}
            className="font-mono"
            placeholder="You are a specialized agent that..."
            value={form.prefix}
            onChange={(e) => set('prefix', e.target.value)}
          />
        </div>
        <div className="grid grid-cols-3 gap-2">
          <div className="flex flex-col gap-1">
            <Label htmlFor="agent-model">Model</Label>
            <Input id="agent-model" className="font-mono" placeholder="default" value={form.model} onChange={(e) => set('model', e.target.value)} />
          </div>
          <div className="flex flex-col gap-1">
            <Label htmlFor="agent-temperature">Temperature</Label>
            <Input
              id="agent-temperature"
              type="number"
              min={0}
              max={2}
              step={0.1}
              value={form.temperature}
              onChange={(e) => set('temperature', readNumber(e.target.value, false))}
            />
          </div>
          <div className="flex flex-col gap-1">
            <Label htmlFor="agent-max-calls">Max tool calls</Label>
            <Input
              id="agent-max-calls"
              type="number"
              min={1}
              value={form.maxToolCalls}
              onChange={(e) => set('maxToolCalls', readNumber(e.target.value, true))}
            />
          </div>
        </div>
        <div className="flex items-center gap-2">
          <Switch id="agent-autostart" checked={form.autoStart} onCheckedChange={(v) => set('autoStart', v)} />
          <Label htmlFor="agent-autostart">Auto-start</Label>
        </div>
        {error && <OverlayError message={error} />}
        <div className="flex justify-end gap-2">
          <Button type="button" variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={!agentFormValid(form, mode) || saving}>
            {saving ? 'Saving...' : mode === 'create' ? 'Create Agent' : 'Save Changes'}
          </Button>
        </div>
      </form>
    </Overlay>
  )
}
