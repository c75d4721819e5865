// The agent editor: creates a profile or changes one (its id stays), with the id and number limits checked.
import { useState, type FormEvent } from 'react'
import { Button } from '@/components/ui/button'
import { Input, Textarea } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import { Switch } from '@/components/ui/switch'
import { useI18n } from '@/i18n/i18n'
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
  const { t } = useI18n()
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
      setError(t(limits))
      return
    }
    setError(null)
    const done = { onSuccess: onClose, onError: (err: Error) => setError(err.message) }
    if (mode === 'create') create.mutate(agentCreateBody(form), done)
    else if (agent) update.mutate({ agentId: agent.agent_id, data: agentUpdateBody(form) }, done)
  }

  return (
    <Overlay title={mode === 'create' ? t('explorer.agentEditor.newTitle') : t('explorer.agentEditor.editTitle', { name: agent?.name ?? '' })} onClose={onClose}>
      <form onSubmit={submit} className="flex flex-col gap-3">
        {mode === 'create' && (
          <div className="flex flex-col gap-1">
            <Label htmlFor="agent-id">{t('explorer.agentEditor.id')}</Label>
            <Input
              id="agent-id"
              className={cn('font-mono', idInvalid && 'border-destructive')}
              placeholder={t('explorer.agentEditor.idPlaceholder')}
              value={form.agentId}
              onChange={(e) => set('agentId', e.target.value.toLowerCase())}
            />
            {idInvalid && (
              <p className="text-xs text-destructive">{t('explorer.agentEditor.idRule')}</p>
            )}
          </div>
        )}
        <div className="flex flex-col gap-1">
          <Label htmlFor="agent-name">{t('explorer.agentEditor.name')}</Label>
          <Input id="agent-name" placeholder={t('explorer.agentEditor.namePlaceholder')} value={form.name} onChange={(e) => set('name', e.target.value)} />
        </div>
        <div className="flex flex-col gap-1">
          <Label htmlFor="agent-description">{t('explorer.agentEditor.description')}</Label>
          <Input
            id="agent-description"
            placeholder={t('explorer.agentEditor.descriptionPlaceholder')}
            value={form.description}
            onChange={(e) => set('description', e.target.value)}
          />
        </div>
        <div className="flex flex-col gap-1">
          <Label htmlFor="agent-prefix">{t('explorer.agentEditor.prefix')}</Label>
          <p className="text-xs text-muted-foreground">{t('explorer.agentEditor.prefixHint')}</p>
          <Textarea
            id="agent-prefix"
            rows={6}
            className="font-mono"
            placeholder={t('explorer.agentEditor.prefixPlaceholder')}
            value={form.prefix}
            onChange={(e) => set('prefix', e.target.value)}
          />
        </div>
        <div className="grid grid-cols-3 gap-2">
          <div className="flex flex-col gap-1">
            <Label htmlFor="agent-model">{t('explorer.agent.model')}</Label>
            <Input id="agent-model" className="font-mono" placeholder={t('explorer.agentEditor.modelPlaceholder')} value={form.model} onChange={(e) => set('model', e.target.value)} />
          </div>
          <div className="flex flex-col gap-1">
            <Label htmlFor="agent-temperature">{t('explorer.agent.temperature')}</Label>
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
            <Label htmlFor="agent-max-calls">{t('explorer.agent.maxToolCalls')}</Label>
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
          <Label htmlFor="agent-autostart">{t('explorer.agentEditor.autoStart')}</Label>
        </div>
        {error && <OverlayError message={error} />}
        <div className="flex justify-end gap-2">
          <Button type="button" variant="outline" onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button type="submit" disabled={!agentFormValid(form, mode) || saving}>
            {saving ? t('common.saving') : mode === 'create' ? t('explorer.agentEditor.create') : t('explorer.agentEditor.save')}
          </Button>
        </div>
      </form>
    </Overlay>
  )
}
