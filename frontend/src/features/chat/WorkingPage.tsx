// What waits for the user and what runs now: the pending approvals and the current conversation while
// it answers. It reads the chat's live state and polls nothing.
import { ChatCircle, ListChecks, Pulse, Terminal } from '@phosphor-icons/react'
import type { ReactNode } from 'react'
import { useNavigate } from 'react-router'
import { Button } from '@/components/ui/button'
import { EmptyState } from '@/components/ui/empty-state'
import { PageFrame, PageHeader } from '@/components/ui/page-frame'
import { useI18n } from '@/i18n/i18n'
import { useApprovalContext, useChatStatus } from './chatContexts'
import { useConversationContext } from './ConversationProvider'
import { shownConversationTitle } from './conversations'

function Section({ title, count, children }: { title: string; count: number; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        {title}
        {count > 0 && <span className="rounded-full bg-muted px-1.5 tabular-nums">{count}</span>}
        <span className="h-px flex-1 bg-border" />
      </div>
      {children}
    </section>
  )
}

export default function WorkingPage() {
  const { t } = useI18n()
  const navigate = useNavigate()
  const { pendingApprovals, approveTerminalCommand, rejectTerminalCommand, pendingPlanApprovals, approvePlan, rejectPlan } = useApprovalContext()
  const { chatStatus } = useChatStatus()
  const { currentConversation, currentConversationId } = useConversationContext()
  const active = currentConversationId && (chatStatus === 'streaming' || chatStatus === 'submitted') ? 1 : 0
  const approvals = pendingApprovals.length + pendingPlanApprovals.length

  // a decision sent is not sent twice: the card waits for the agent's answer with its buttons off
  const card = (id: string, icon: ReactNode, label: string, body: ReactNode, deciding: boolean, approve: () => void, reject: () => void) => (
    <div key={id} data-testid="working-approval" className="flex items-start gap-3 rounded-lg border border-warning/50 p-3">
      <span className="mt-0.5 text-warning">{icon}</span>
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium">{label}</div>
        {body}
      </div>
      <Button size="sm" variant="ghost" disabled={deciding} onClick={reject}>
        {t('working.reject')}
      </Button>
      <Button size="sm" disabled={deciding} onClick={approve}>
        {t('working.approve')}
      </Button>
    </div>
  )

  return (
    <PageFrame className="overflow-y-auto">
      <div className="mx-auto flex w-full max-w-3xl flex-col gap-8">
        <PageHeader icon={<Pulse className="text-primary" />} title={t('working.title')} description={t('working.subtitle', { active, approvals })} />
        {active === 0 && approvals === 0 && <EmptyState icon={<Pulse size={28} />} title={t('working.empty')} />}
        {approvals > 0 && (
          <Section title={t('working.approvals')} count={approvals}>
            {pendingPlanApprovals.map((p) =>
              card(
                p.approval_id,
                <ListChecks />,
                t('working.planApproval'),
                <p className="line-clamp-3 text-sm whitespace-pre-wrap text-muted-foreground">{p.plan}</p>,
                p.status === 'deciding',
                () => approvePlan(p.approval_id),
                () => rejectPlan(p.approval_id),
              ),
            )}
            {pendingApprovals.map((a) =>
              card(
                a.approval_id,
                <Terminal />,
                t('working.commandApproval'),
                <p className="truncate font-mono text-sm text-muted-foreground">{a.command}</p>,
                a.status === 'deciding',
                () => approveTerminalCommand(a.approval_id),
                () => rejectTerminalCommand(a.approval_id),
              ),
            )}
          </Section>
        )}
        {active === 1 && (
          <Section title={t('working.runningSection')} count={1}>
            <button
              type="button"
              data-testid="working-running"
              className="flex items-center gap-2 rounded-lg border p-3 text-left text-sm hover:bg-muted"
              onClick={() => navigate(`/chat/?c=${encodeURIComponent(currentConversationId!)}`)}
            >
              <ChatCircle />
              <span className="flex-1 truncate">{shownConversationTitle(currentConversation?.title, t)}</span>
              <span className="flex animate-pulse items-center gap-1 text-primary">
                <span className="size-3 animate-spin rounded-full border-2 border-current border-t-transparent" />
                {t('working.statusRunning')}
              </span>
            </button>
          </Section>
        )}
      </div>
    </PageFrame>
  )
}
