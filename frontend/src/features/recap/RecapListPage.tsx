// The meeting journal: recaps grouped by day up to a chosen date, filtered by origin and text, with the
// recording in progress and today's upcoming meetings above them.
import {
  ArrowRight,
  CalendarBlank,
  Check,
  FileText,
  MagnifyingGlass,
  Microphone,
  Notebook,
  Plus,
  Users,
  VideoCamera,
  Waveform,
  X,
} from '@phosphor-icons/react'
import { format, isToday, isYesterday, startOfDay } from 'date-fns'
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react'
import { useNavigate } from 'react-router'
import { Button } from '@/components/ui/button'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { PageFrame, PageScroll } from '@/components/ui/page-frame'
import { Calendar } from '@/components/ui/calendar'
import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover'
import { useI18n } from '@/i18n/i18n'
import { paths } from '@/lib/routes'
import { cn } from '@/lib/utils'
import { recapApi, useRecapList, type Recap } from './api'
import { useActiveCapture, useStartingSoon } from './hooks'
import {
  dateOptions,
  filterRecaps,
  formatDayHeading,
  formatDurationBetween,
  formatElapsed,
  formatTimeOfDay,
  groupRecapsByDay,
  platformWord,
  recapDate,
  recapPreviewText,
  upcomingColour,
  upcomingToday,
} from './listRules'
import { useWindowedRows } from './windowed'

export const SEARCH_DELAY_MS = 300

const TYPE_OPTIONS = [
  { value: 'wyk-live', key: 'recap.typeLive' },
  { value: 'teams', key: 'recap.typeTeams' },
  { value: 'microphone', key: 'recap.typeMicrophone' },
  { value: 'file-upload', key: 'recap.typeFile' },
] as const

const DOT: Record<string, string> = {
  emerald: 'bg-emerald-500',
  rose: 'bg-rose-500',
  violet: 'bg-violet-500',
  sky: 'bg-sky-500',
  amber: 'bg-amber-500',
  indigo: 'bg-indigo-500',
  pink: 'bg-pink-500',
  teal: 'bg-teal-500',
}

function TypeIcon({ type }: { type?: string }) {
  if (type === 'microphone' || type === 'wyk-live') return <Microphone />
  if (type === 'file-upload' || type === 'fileUpload') return <FileText />
  if (type === 'teams') return <VideoCamera />
  return <Notebook />
}

const activate = (open: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault()
    open()
  }
}

function Reveal({ children }: { children: ReactNode }) {
  return <div className="animate-in fade-in-0 slide-in-from-bottom-2 duration-200 ease-out">{children}</div>
}

function LiveCaptureBanner() {
  const { t } = useI18n()
  const navigate = useNavigate()
  const capture = useActiveCapture()
  const [, tick] = useState(0)
  useEffect(() => {
    const timer = window.setInterval(() => tick((n) => n + 1), 1000)
    return () => window.clearInterval(timer)
  }, [])
  if (!capture.active || !capture.meetingId) return null
  const open = () => navigate(paths.recapDetail(capture.meetingId as string))
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="live-capture-banner"
      onClick={open}
      onKeyDown={activate(open)}
      className="mb-6 flex cursor-pointer items-center gap-3 rounded-xl border border-red-500/30 bg-red-500/5 px-4 py-3 text-sm"
    >
      <span className="inline-flex items-center gap-1.5 rounded-full bg-red-500 px-2 py-0.5 text-xs font-medium text-white">
        <span className="size-1.5 animate-pulse rounded-full bg-white" />
        {t('recap.live')}
      </span>
      <Waveform className="text-red-500" />
      <span className="font-medium">{t('recap.recordingInProgress')}</span>
      <span className="tabular-nums text-muted-foreground">{formatElapsed(capture.durationMs)}</span>
      {capture.paused && <span className="text-muted-foreground">{t('recap.paused')}</span>}
      <span className="ml-auto inline-flex items-center gap-1 text-muted-foreground">
        {t('recap.open')}
        <ArrowRight />
      </span>
    </div>
  )
}

function UpcomingMeetingCard({ recap }: { recap: Recap }) {
  const { t } = useI18n()
  const navigate = useNavigate()
  const open = () => navigate(paths.recapDetail(recap.id))
  const start = formatTimeOfDay(recap.start) || '--:--'
  const s = recap.start ? Date.parse(recap.start) : NaN
  const e = recap.end ? Date.parse(recap.end) : NaN
  const minutes = Number.isNaN(s) || Number.isNaN(e) ? null : Math.max(1, Math.round((e - s) / 60_000))
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="upcoming-card"
      onClick={open}
      onKeyDown={activate(open)}
      className="flex cursor-pointer flex-col gap-1 rounded-xl border bg-card p-3 text-sm hover:bg-muted/50"
    >
      <div className="flex items-center gap-1 text-xs text-muted-foreground">
        <span className="tabular-nums">{start}</span>
        {minutes !== null && <span>· {minutes}m</span>}
        <VideoCamera className="ml-auto" />
      </div>
      <div className="line-clamp-2 font-medium">{recap.title?.trim() || t('recap.meeting')}</div>
      <div className="flex items-center gap-1.5 text-xs text-muted-foreground">
        <span className={cn('size-2 rounded-full', DOT[upcomingColour(recap.id)])} />
        {platformWord(recap.event?.meeting_url, t('recap.meeting'))}
      </div>
    </div>
  )
}

// Rows come and go as the list scrolls: a row renders again only when its own props change.
const RecapRow = memo(function RecapRow({ recap, selected, onSelect, index }: { recap: Recap; selected: boolean; onSelect: (id: string) => void; index: number }) {
  const { t } = useI18n()
  const navigate = useNavigate()
  const open = () => navigate(paths.recapDetail(recap.id))
  const duration = formatDurationBetween(recap.start, recap.end)
  const preview = recapPreviewText(recap)
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="recap-row"
      data-index={index}
      onClick={() => {
        onSelect(recap.id)
        open()
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') open()
      }}
      className="relative flex cursor-pointer items-center gap-3 rounded-lg px-3 py-2.5 hover:bg-muted/50"
    >
      <div className="w-12 shrink-0 text-right text-xs tabular-nums text-muted-foreground">
        <div>{formatTimeOfDay(recapDate(recap))}</div>
        {duration && <div className="opacity-70">{duration}</div>}
      </div>
      {selected && <span className="absolute top-2 bottom-2 left-0 w-0.5 rounded-full bg-primary" />}
      <span className="flex size-8 shrink-0 items-center justify-center rounded-md bg-muted text-muted-foreground">
        <TypeIcon type={recap.type} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium">{recap.title?.trim() || t('recap.untitled')}</div>
        {preview && <div className="truncate text-xs text-muted-foreground">{preview}</div>}
      </div>
      {(recap.participants_number ?? 0) > 0 && (
        <span className="inline-flex items-center gap-1 text-xs text-muted-foreground">
          <Users />
          {recap.participants_number}
        </span>
      )}
    </div>
  )
})

function SearchBox({ onCommit }: { onCommit: (q: string) => void }) {
  const { t } = useI18n()
  const [text, setText] = useState('')
  const [open, setOpen] = useState(false)
  const timer = useRef<number | undefined>(undefined)
  useEffect(() => () => window.clearTimeout(timer.current), [])
  const change = (value: string) => {
    setText(value)
    window.clearTimeout(timer.current)
    if (!value) onCommit('')
    else timer.current = window.setTimeout(() => onCommit(value), SEARCH_DELAY_MS)
  }
  if (!open)
    return (
      <Button variant="ghost" size="icon-sm" aria-label={t('recap.searchRecaps')} onClick={() => setOpen(true)}>
        <MagnifyingGlass />
      </Button>
    )
  return (
    <div className="flex items-center gap-1 rounded-md border px-2">
      <MagnifyingGlass className="text-muted-foreground" />
      <input
        autoFocus
        value={text}
        placeholder={t('recap.searchRecaps')}
        aria-label={t('recap.searchRecaps')}
        onChange={(e) => change(e.target.value)}
        onBlur={() => {
          if (!text) setOpen(false)
        }}
        className="h-8 w-48 bg-transparent text-sm outline-none"
      />
      {text && (
        <button type="button" aria-label={t('recap.clear')} onMouseDown={(e) => e.preventDefault()} onClick={() => change('')}>
          <X />
        </button>
      )}
    </div>
  )
}

type ListItem = { kind: 'day'; key: string; date: Date } | { kind: 'row'; recap: Recap }

/** The day groups as one run of headings and rows, for the window. */
function listItems(groups: ReturnType<typeof groupRecapsByDay>): ListItem[] {
  const items: ListItem[] = []
  for (const g of groups) {
    items.push({ kind: 'day', key: g.key, date: g.date })
    for (const recap of g.recaps) items.push({ kind: 'row', recap })
  }
  return items
}

const ROW_PX = 56
const HEADING_PX = 28
const GAP_PX = 24

const DayHeading = memo(function DayHeading({ date, index }: { date: Date; index: number }) {
  const { t, locale } = useI18n()
  const dates = dateOptions(locale)
  const heading = isToday(date) ? t('recap.today') : isYesterday(date) ? t('recap.yesterday') : formatDayHeading(startOfDay(date).toISOString(), dates)
  const plain = !isToday(date) && !isYesterday(date)
  return (
    <h2 data-index={index} data-testid="recap-day" className={cn('flex items-baseline gap-2 px-3 pb-1 text-sm font-semibold capitalize', index > 0 && 'pt-6')}>
      {heading}
      {plain && <span className="text-xs font-normal text-muted-foreground">{format(date, 'EEE d MMM', dates)}</span>}
    </h2>
  )
})

/** The day groups, rendered as a window over their headings and rows (a journal can hold thousands). */
function RecapDays({ items, selected, onSelect }: { items: ListItem[]; selected: string | null; onSelect: (id: string) => void }) {
  const list = useRef<HTMLDivElement>(null)
  const rows = useWindowedRows({
    count: items.length,
    estimate: (i) => (items[i].kind === 'row' ? ROW_PX : HEADING_PX + (i > 0 ? GAP_PX : 0)),
    list,
    resetKey: items,
  })
  const shown = []
  for (let i = rows.start; i < rows.end; i++) {
    const item = items[i]
    shown.push(
      item.kind === 'day' ? (
        <DayHeading key={`d-${item.key}`} index={i} date={item.date} />
      ) : (
        <RecapRow key={item.recap.id} index={i} recap={item.recap} selected={selected === item.recap.id} onSelect={onSelect} />
      ),
    )
  }
  return (
    <div ref={list} style={{ paddingTop: rows.padTop, paddingBottom: rows.padBottom + GAP_PX }}>
      {shown}
    </div>
  )
}

export default function RecapListPage() {
  const { t, locale } = useI18n()
  const navigate = useNavigate()
  const list = useRecapList()
  const soon = useStartingSoon()
  const [day, setDay] = useState(() => new Date())
  const [query, setQuery] = useState('')
  const [types, setTypes] = useState<string[]>([])
  const [selected, setSelected] = useState<string | null>(null)
  const [now] = useState(() => new Date())

  const recaps = useMemo(() => filterRecaps(list.data ?? [], { day, query, types }), [list.data, day, query, types])
  const groups = useMemo(() => groupRecapsByDay(recaps), [recaps])
  const items = useMemo(() => listItems(groups), [groups])
  const dayIsToday = isToday(day)
  const upcoming = useMemo(() => (dayIsToday ? upcomingToday(soon.data ?? [], now) : []), [dayIsToday, soon.data, now])

  const newMeeting = async () => {
    try {
      const recap = await recapApi.createRecap({ folder_id: null, type: 'wyk-live' })
      navigate(paths.recapDetail(recap.id))
    } catch (err) {
      console.error('Failed to create recap', err)
    }
  }

  const typeLabel =
    types.length === 0
      ? t('recap.allTypes')
      : types.length === 1
        ? t(TYPE_OPTIONS.find((o) => o.value === types[0])?.key ?? 'recap.allTypes')
        : t('recap.typesCount', { count: types.length })
  const toggle = (value: string) => setTypes((ts) => (ts.includes(value) ? ts.filter((v) => v !== value) : [...ts, value]))

  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center gap-2 border-b px-6 py-2">
        <Popover>
          <PopoverTrigger asChild>
            <Button variant="outline" size="sm" data-testid="date-chip">
              <CalendarBlank />
              {dayIsToday ? t('recap.today') : format(day, 'd MMM', dateOptions(locale))}
            </Button>
          </PopoverTrigger>
          <PopoverContent onOpenAutoFocus={(e) => e.preventDefault()} className="flex w-auto flex-col gap-2 p-3">
            <Calendar
              mode="single"
              required
              selected={day}
              defaultMonth={day}
              locale={dateOptions(locale)?.locale}
              labels={{ labelPrevious: () => t('recap.previousMonth'), labelNext: () => t('recap.nextMonth') }}
              // choosing a day selects it; choosing the selected one again changes nothing
              onSelect={(chosen: Date | undefined) => chosen && setDay(chosen)}
            />
            {!dayIsToday && (
              <Button variant="ghost" size="sm" onClick={() => setDay(new Date())}>
                {t('recap.resetToToday')}
              </Button>
            )}
          </PopoverContent>
        </Popover>
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant={types.length ? 'secondary' : 'outline'} size="sm" data-testid="type-chip">
              {typeLabel}
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="start">
            {TYPE_OPTIONS.map((o) => (
              <DropdownMenuItem
                key={o.value}
                onSelect={(e) => {
                  e.preventDefault()
                  toggle(o.value)
                }}
              >
                {types.includes(o.value) ? <Check /> : <span className="size-4" />}
                {t(o.key)}
              </DropdownMenuItem>
            ))}
            {types.length > 0 && (
              <>
                <DropdownMenuSeparator />
                <DropdownMenuItem onSelect={() => setTypes([])}>{t('recap.clear')}</DropdownMenuItem>
              </>
            )}
          </DropdownMenuContent>
        </DropdownMenu>
        <SearchBox onCommit={setQuery} />
        <Button size="sm" className="ml-auto" onClick={() => void newMeeting()}>
          <Plus />
          {t('recap.newMeeting')}
        </Button>
      </div>
      <PageScroll
        data-scroller
        // sized by the page, not its rows: contained, the rows coming and going lay out only inside it
        className="relative [contain:strict] [overflow-anchor:none]"
        data-testid="recap-list-scroll"
      >
        {/* The top edge fades into the page: a gradient of the page's colour held over the rows (a mask
            on the scroller made every scrolled frame draw the whole list into a layer of its own). */}
        <div aria-hidden className="pointer-events-none sticky top-0 z-10 -mb-4 h-4 bg-gradient-to-b from-background to-transparent" />
        <PageFrame>
          <LiveCaptureBanner />
          {upcoming.length > 0 && (
            <Reveal>
              <section className="mb-8">
                <h2 className="mb-3 text-sm font-semibold">{t('recap.upcomingToday')}</h2>
                <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4">
                  {upcoming.map((r) => (
                    <UpcomingMeetingCard key={r.id} recap={r} />
                  ))}
                </div>
              </section>
            </Reveal>
          )}
          {groups.length === 0 ? (
            <Reveal>
              <div className="flex flex-col items-center gap-2 py-20 text-muted-foreground" data-testid="recap-empty">
                <Waveform className="size-8" />
                <div className="text-sm font-medium">
                  {dayIsToday ? t('recap.noRecapsYet') : t('recap.noRecapsUpTo', { day: format(day, 'EEEE d MMMM', dateOptions(locale)) })}
                </div>
              </div>
            </Reveal>
          ) : (
            <Reveal>
              <RecapDays items={items} selected={selected} onSelect={setSelected} />
            </Reveal>
          )}
        </PageFrame>
      </PageScroll>
    </div>
  )
}
