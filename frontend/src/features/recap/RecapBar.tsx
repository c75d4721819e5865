// The recording control at the foot of a recap: the record button, the recording controls with one
// health dot per channel, the processing state, and the question box once there is something to ask about.
import { Pause, Play, Record, Stop, Warning } from '@phosphor-icons/react'
import type { ReactNode } from 'react'
import { Spinner } from '@/components/ui/spinner'
import { useMediaState, type ChannelHealth } from '@/features/media'
import { useI18n, type TextKey } from '@/i18n/i18n'
import { getDesktopAPI } from '@/lib/desktop'
import { cn } from '@/lib/utils'
import { isFailed, isInProgress, recapStepLabel, type Recap } from './api'
import { formatClock } from './autosave'
import type { ActiveCapture } from './hooks'
import { useRecordingActions } from './useRecordingActions'

const RANK: Record<string, number> = { failed: 5, stalled: 4, reconnecting: 3, connecting: 2, low_audio: 1, ok: 0 }

export function shownHealthState(capture: string, stream: string): string {
  const c = RANK[capture]
  const s = RANK[stream]
  if (c === undefined || s === undefined) return stream
  return c >= s ? capture : stream
}

export function healthColour(state: string): string {
  if (state === 'failed') return 'bg-red-500'
  if (state === 'stalled' || state === 'reconnecting' || state === 'connecting') return 'bg-amber-500'
  if (state === 'low_audio') return 'bg-amber-500/70'
  return 'bg-green-500'
}

// The capture's fixed reasons for a channel's state, as the interface says them.
const HEALTH_DETAILS: readonly (readonly [RegExp, TextKey])[] = [
  [/^no audio for 500ms$/, 'recap.healthDetail.noAudio'],
  [/^3 WASAPI failures in 60s$/, 'recap.healthDetail.systemFailures'],
  [/^repeated WASAPI build failures$/, 'recap.healthDetail.systemBuildFailures'],
  [/^repeated WASAPI start failures$/, 'recap.healthDetail.systemStartFailures'],
  [/^start_stream: (?<reason>.*)$/s, 'recap.healthDetail.systemStart'],
  [/^wasapi read: (?<reason>.*)$/s, 'recap.healthDetail.systemRead'],
  [/^(?:user-requested restart|user retry)$/, 'recap.healthDetail.restart'],
  [/^callback stall$/, 'recap.healthDetail.micStall'],
  [/^3 mic stalls in 60s$/, 'recap.healthDetail.micStalls'],
  [/^quiet source$/, 'recap.healthDetail.quiet'],
  [/^connect failed$/, 'recap.healthDetail.connectFailed'],
  [/^ws closed$/, 'recap.healthDetail.connectionClosed'],
]

/** A channel's health detail in the interface's words; an unknown one (a sound server's own reason) as it is. */
export function healthDetailText(detail: string, t: (key: TextKey, params?: Record<string, unknown>) => string): string {
  for (const [pattern, key] of HEALTH_DETAILS) {
    const m = pattern.exec(detail)
    if (m) return t(key, m.groups)
  }
  return detail
}

export function CaptureHealthDot({ label, channel, health }: { label: string; channel: 'mic' | 'system'; health: ChannelHealth }) {
  const { t } = useI18n()
  const state = shownHealthState(health.capture, health.stream)
  const stateName = state in RANK ? t(`recap.health.${state as keyof typeof RANK & string}` as TextKey) : state
  const name = health.detail
    ? t('recap.healthDetail.dotWithDetail', { channel: label, state: stateName, detail: healthDetailText(health.detail, t) })
    : t('recap.healthDetail.dot', { channel: label, state: stateName })
  return (
    <span className="inline-flex items-center gap-1">
      <span role="img" aria-label={name} title={name} data-state={state} className={cn('size-2 rounded-full', healthColour(state))} />
      {state === 'failed' && health.recoverable && (
        <button
          type="button"
          aria-label={t('recap.bar.retryChannel', { channel: label })}
          className="text-xs underline"
          onClick={() => void getDesktopAPI()?.retryRecapCapture(channel).catch(() => {})}
        >
          {t('recap.retryChannel')}
        </button>
      )}
    </span>
  )
}

export interface RecapBarProps {
  recap: Recap
  capture: ActiveCapture
  language: string
  onCloseTranscript?: () => void
  chat?: ReactNode
}

/** Pause or resume, stop, and the chip with the elapsed time, the state and one health dot per channel. */
function RecordingControls({ capture, busy, onTogglePause, onStop }: { capture: ActiveCapture; busy: boolean; onTogglePause: () => void; onStop: () => void }) {
  const { t } = useI18n()
  const { recapHealth } = useMediaState()
  const paused = capture.paused
  return (
    <div className="flex items-center gap-2">
      <button
        type="button"
        disabled={busy}
        aria-label={paused ? t('recap.bar.resumeRecording') : t('recap.bar.pauseRecording')}
        onClick={onTogglePause}
        className="flex size-8 items-center justify-center rounded-full border hover:bg-muted disabled:opacity-50"
      >
        {paused ? <Play weight="fill" /> : <Pause weight="fill" />}
      </button>
      <button
        type="button"
        disabled={busy}
        aria-label={t('recap.bar.stopRecording')}
        onClick={onStop}
        className="flex size-8 items-center justify-center rounded-full bg-red-500 text-white hover:bg-red-600 disabled:opacity-50"
      >
        <Stop weight="fill" />
      </button>
      <span className="inline-flex items-center gap-2 rounded-full border px-3 py-1 text-xs" data-testid="recording-chip">
        <span className={cn('size-2 rounded-full', paused ? 'bg-muted-foreground' : 'animate-pulse bg-red-500')} />
        <span className="tabular-nums">{formatClock(capture.durationMs)}</span>
        <span>{paused ? t('recap.paused') : t('recap.recording')}</span>
        <CaptureHealthDot label={t('recap.bar.mic')} channel="mic" health={recapHealth.mic} />
        <CaptureHealthDot label={t('recap.bar.systemAudio')} channel="system" health={recapHealth.system} />
      </span>
    </div>
  )
}

/** The processing or failed state of a stopped recording, with its step and progress. */
function ProcessingState({ recap }: { recap: Recap }) {
  const { t } = useI18n()
  const failed = isFailed(recap.status)
  const progress = recap.status?.progress ?? 0
  return (
    <div
      role="status"
      aria-label={failed ? t('recap.bar.failed') : t('recap.bar.processing')}
      className="mx-auto flex w-fit flex-col items-center gap-2 rounded-2xl border bg-background/95 px-6 py-4 shadow-lg"
    >
      <div className="flex size-20 items-center justify-center rounded-full bg-muted">
        {failed ? <Warning className="size-8 text-red-500" /> : <Spinner size="md" />}
      </div>
      <div className={cn('text-sm', failed && 'text-red-500')} data-testid="recap-step">
        {recapStepLabel(recap.status, t)}
      </div>
      {!failed && progress > 0 && progress < 100 && (
        <div className="flex w-48 items-center gap-2 text-xs">
          <div className="h-1 flex-1 overflow-hidden rounded-full bg-muted">
            <div className="h-full bg-primary" style={{ width: `${progress}%` }} />
          </div>
          <span className="tabular-nums">{progress}%</span>
        </div>
      )}
      {recap.status?.message && <div className="max-w-sm text-center text-xs text-muted-foreground">{recap.status.message}</div>}
    </div>
  )
}

export function RecapBar({ recap, capture, language, chat }: RecapBarProps) {
  const { busy, justStopped, start, togglePause, stop } = useRecordingActions(recap, capture, language)
  const { t } = useI18n()
  const recording = capture.active
  const finished = !!recap.synthesis
  const processing = isInProgress(recap.status)
  const failed = isFailed(recap.status)

  const frame = (children: ReactNode) => (
    <div
      data-testid="recap-bar"
      className={cn('pointer-events-none fixed inset-x-0 flex justify-center px-6', recording ? 'bottom-8' : 'bottom-5')}
    >
      <div className="pointer-events-auto w-full max-w-3xl">{children}</div>
    </div>
  )

  if (finished || recording)
    return frame(
      <div className="flex flex-col gap-2 rounded-2xl border bg-background/95 p-2 shadow-lg backdrop-blur">
        {recording && <RecordingControls capture={capture} busy={busy} onTogglePause={() => void togglePause()} onStop={() => void stop()} />}
        {chat}
      </div>,
    )

  if (processing || justStopped || failed) return frame(<ProcessingState recap={recap} />)

  return frame(
    <div className="flex justify-center">
      <button
        type="button"
        aria-label={t('recap.bar.startRecording')}
        disabled={busy}
        onClick={() => void start()}
        className="flex size-16 items-center justify-center rounded-full bg-red-500 text-white shadow-lg hover:bg-red-600 disabled:opacity-60"
      >
        {busy ? <Spinner size="sm" /> : <Record weight="fill" className="size-7" />}
      </button>
    </div>,
  )
}
