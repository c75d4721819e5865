// The step-by-step form for the agent's questions, its answered summary, the waiting chip and the
// older choice bubble.
import { ArrowUp, CaretLeft, CaretRight, Check, CheckCircle, PencilSimple, Question, SpinnerGap } from '@phosphor-icons/react'
import { useEffect, useLayoutEffect, useRef, useState, type ChangeEvent, type KeyboardEvent, type RefObject } from 'react'
import { useI18n } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { BoundedMarkdown } from './markdown'
import { answerDisplay, answerFromOutput, formatUserAnswers, multiWithCustom, NO_ANSWER, normalizeOption, type Answers, type UserQuestion } from './questions'

/** Keeps the caret where it was across a controlled value change (WebKitGTK moves it to the end). */
export function useCaretKeeper(ref: RefObject<HTMLInputElement | HTMLTextAreaElement | null>, value: string) {
  const saved = useRef<[number, number] | null>(null)
  const linux = typeof navigator !== 'undefined' && navigator.userAgent.includes('Linux')
  useLayoutEffect(() => {
    const el = ref.current
    const s = saved.current
    if (!linux || !el || !s) return
    el.setSelectionRange(Math.min(s[0], value.length), Math.min(s[1], value.length))
    saved.current = null
  }, [ref, value, linux])
  return (e: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    if (linux) saved.current = [e.target.selectionStart ?? 0, e.target.selectionEnd ?? 0]
  }
}

function SummaryCard({ rows }: { rows: { question: string; answer: string }[] }) {
  const { t } = useI18n()
  return (
    <div className="max-w-md stack-1 rounded-lg border border-l-4 border-l-primary p-3 text-sm" data-slot="answered-questions">
      {rows.map((r, i) => (
        <div key={i} className="flex items-start gap-2">
          <CheckCircle size={14} weight="fill" className="mt-0.5 shrink-0 text-green-500" />
          <span className="text-muted-foreground">{r.question}</span>
          <span className="font-semibold">{r.answer === NO_ANSWER ? t('questions.noAnswer') : r.answer}</span>
        </div>
      ))}
    </div>
  )
}

export function AnsweredQuestions({ questions, output }: { questions: UserQuestion[]; output: unknown }) {
  return <SummaryCard rows={questions.map((q) => ({ question: q.question, answer: answerFromOutput(q, output) }))} />
}

export function WaitingForInput() {
  const { t } = useI18n()
  return (
    <span className="inline-flex items-center gap-1.5 rounded-full border px-2 py-1 text-xs text-muted-foreground" data-slot="waiting-for-input">
      <Question size={12} />
      {t('questions.waiting')}
      <SpinnerGap size={12} className="animate-spin" />
    </span>
  )
}

function CustomField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const ref = useRef<HTMLInputElement>(null)
  const { t } = useI18n()
  const keep = useCaretKeeper(ref, value)
  useEffect(() => ref.current?.focus(), [])
  return (
    <input
      ref={ref}
      value={value}
      placeholder={t('questions.typeAnswer')}
      className="w-full rounded-md border bg-transparent px-2 py-1.5 text-sm outline-none focus:border-primary"
      onChange={(e) => {
        keep(e)
        onChange(e.target.value)
      }}
    />
  )
}

function TextAnswer({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const ref = useRef<HTMLTextAreaElement>(null)
  const { t } = useI18n()
  const keep = useCaretKeeper(ref, value)
  useEffect(() => ref.current?.focus(), [])
  return (
    <textarea
      ref={ref}
      value={value}
      placeholder={t('questions.typeAnswer')}
      className="min-h-20 w-full rounded-md border bg-transparent px-2 py-1.5 text-sm outline-none focus:border-primary"
      onChange={(e) => {
        keep(e)
        onChange(e.target.value)
      }}
    />
  )
}

function FormHeader({ title, several, step, stepCount }: { title: string | undefined; several: boolean; step: number; stepCount: number }) {
  return (
    <div className="flex items-center gap-2 bg-primary/5 px-3 py-2 text-sm font-medium">
      <Question size={14} className="shrink-0 text-primary" />
      <span className="min-w-0 flex-1">{title}</span>
      {several && (
        <span className="flex items-center gap-1 text-xs text-muted-foreground">
          {Array.from({ length: stepCount }, (_, i) => (
            <span key={i} data-slot="step-dot" className={cn('size-1.5 rounded-full', i === step ? 'bg-primary' : i < step ? 'bg-primary/40' : 'bg-muted-foreground/20')} />
          ))}
          <span className="ml-1 tabular-nums">{`${step + 1} / ${stepCount}`}</span>
        </span>
      )}
    </div>
  )
}

function ReviewList({ questions, answers, onEdit }: { questions: UserQuestion[]; answers: Answers; onEdit: (step: number) => void }) {
  const { t } = useI18n()
  const shownAnswer = (a: string) => (a === NO_ANSWER ? t('questions.noAnswer') : a)
  return questions.map((x, i) => (
    <button key={x.id} type="button" className="flex w-full items-center gap-2 rounded-md border px-2 py-1.5 text-left hover:bg-muted" onClick={() => onEdit(i)}>
      <span className="min-w-0 flex-1">
        <span className="block truncate text-xs text-muted-foreground">{x.question}</span>
        <span className="block truncate text-sm">{shownAnswer(answerDisplay(answers[x.id]))}</span>
      </span>
      <PencilSimple size={12} />
    </button>
  ))
}

/** The options of a single or multiple choice, with the "Other" field. */
function OptionList({
  q,
  answers,
  custom,
  customOpen,
  onChoose,
  onToggle,
  onCustomChange,
  onOpenCustom,
}: {
  q: UserQuestion
  answers: Answers
  custom: string
  customOpen: boolean
  onChoose: (value: string) => void
  onToggle: (value: string) => void
  onCustomChange: (v: string) => void
  onOpenCustom: () => void
}) {
  const { t } = useI18n()
  return (
    <>
      {q.options.map(normalizeOption).map((o) => {
        const a = answers[q.id]
        const selected = q.type === 'single_select' ? a === o.value : Array.isArray(a) && a.includes(o.value)
        return (
          <button
            key={o.value}
            type="button"
            aria-pressed={selected}
            className={cn('flex w-full items-center gap-2 rounded-md border px-3 py-1.5 text-left text-sm hover:bg-muted', selected && 'border-primary bg-primary/10')}
            onClick={() => (q.type === 'single_select' ? onChoose(o.value) : onToggle(o.value))}
          >
            {o.label}
            {selected && <Check size={12} className="ml-auto text-primary" />}
          </button>
        )
      })}
      <div className="flex items-center gap-2">
        {customOpen ? (
          <CustomField value={custom} onChange={onCustomChange} />
        ) : (
          <>
            <PencilSimple size={12} className="text-muted-foreground" />
            <button type="button" className="text-sm text-muted-foreground hover:text-foreground" onClick={onOpenCustom}>
              {custom || t('questions.other')}
            </button>
          </>
        )}
      </div>
    </>
  )
}

function FormFooter({ several, step, finish, nextLabel, onBack, onSubmit, onNext }: { several: boolean; step: number; finish: boolean; nextLabel: string; onBack: () => void; onSubmit: () => void; onNext: () => void }) {
  const { t } = useI18n()
  return (
    <div className="flex items-center justify-between border-t px-3 py-2">
      {several ? (
        <button type="button" className={cn('inline-flex items-center gap-1 text-sm text-muted-foreground', step === 0 && 'invisible')} onClick={onBack}>
          <CaretLeft size={12} />
          {t('questions.back')}
        </button>
      ) : (
        <span />
      )}
      {finish ? (
        <button type="button" className="inline-flex items-center gap-1 rounded-md bg-primary px-3 py-1 text-sm text-primary-foreground" onClick={onSubmit}>
          <ArrowUp size={12} />
          {t('questions.submit')}
        </button>
      ) : (
        <button type="button" className="inline-flex items-center gap-1 text-sm" onClick={onNext}>
          {nextLabel}
          <CaretRight size={12} />
        </button>
      )}
    </div>
  )
}

/** `onSubmit` returns false when the answer could not be delivered: the form says so and stays answerable. */
export function UserInputForm({ questions, onSubmit }: { questions: UserQuestion[]; onSubmit: (answer: string) => boolean | void }) {
  const { t } = useI18n()
  const [answers, setAnswers] = useState<Answers>({})
  const [step, setStep] = useState(0)
  const [custom, setCustom] = useState<Record<string, string>>({})
  const [customOpen, setCustomOpen] = useState<Record<string, boolean>>({})
  const [submitted, setSubmitted] = useState(false)
  const [notSent, setNotSent] = useState(false)
  const submittedRef = useRef(false)
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  useEffect(() => () => clearTimeout(timer.current), [])

  const several = questions.length > 1
  const reviewStep = several ? questions.length : -1
  const lastStep = several ? questions.length : questions.length - 1
  const onReview = step === reviewStep
  const q = onReview ? undefined : questions[step]

  const submit = (a: Answers) => {
    if (submittedRef.current) return
    submittedRef.current = true
    if (onSubmit(formatUserAnswers(questions, a)) === false) {
      submittedRef.current = false
      setNotSent(true)
      return
    }
    setNotSent(false)
    setSubmitted(true)
  }
  const next = () => setStep((s) => Math.min(lastStep, s + 1))
  const setAnswer = (id: string, v: string | string[]) => setAnswers((a) => ({ ...a, [id]: v }))

  if (submitted) return <SummaryCard rows={questions.map((x) => ({ question: x.question, answer: answerDisplay(answers[x.id]) }))} />

  const choose = (question: UserQuestion, value: string) => {
    setCustomOpen((c) => ({ ...c, [question.id]: false }))
    const updated = { ...answers, [question.id]: value }
    setAnswers(updated)
    clearTimeout(timer.current)
    if (several) timer.current = setTimeout(() => setStep((s) => (s === reviewStep ? s : Math.min(reviewStep, s + 1))), 250)
    else timer.current = setTimeout(() => submit(updated), 300)
  }
  const toggle = (question: UserQuestion, value: string) => {
    const cur = Array.isArray(answers[question.id]) ? (answers[question.id] as string[]) : []
    setAnswer(question.id, cur.includes(value) ? cur.filter((v) => v !== value) : [...cur, value])
  }
  const changeCustom = (question: UserQuestion, v: string) => {
    setCustom((c) => ({ ...c, [question.id]: v }))
    if (question.type === 'single_select') setAnswer(question.id, v)
    else {
      const cur = Array.isArray(answers[question.id]) ? (answers[question.id] as string[]) : []
      setAnswer(question.id, multiWithCustom(question, cur, v))
    }
  }
  const openCustom = (question: UserQuestion) => {
    setCustomOpen((c) => ({ ...c, [question.id]: true }))
    if (question.type === 'single_select') setAnswer(question.id, custom[question.id] ?? '')
  }

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Enter') return
    if (e.target instanceof HTMLTextAreaElement && !e.metaKey && !e.ctrlKey) return
    e.preventDefault()
    if (onReview || !several) submit(answers)
    else next()
  }

  const lonelySingle = !several && q?.type === 'single_select'
  return (
    <div className="max-w-xl overflow-hidden rounded-lg border" data-slot="user-input-form" onKeyDown={onKeyDown}>
      <FormHeader title={onReview ? t('questions.reviewTitle') : q?.question} several={several} step={step} stepCount={several ? questions.length + 1 : 1} />
      <div className="stack-1.5 p-3">
        {onReview && <ReviewList questions={questions} answers={answers} onEdit={setStep} />}
        {q && (q.type === 'single_select' || q.type === 'multi_select') && (
          <OptionList
            q={q}
            answers={answers}
            custom={custom[q.id] ?? ''}
            customOpen={!!customOpen[q.id]}
            onChoose={(v) => choose(q, v)}
            onToggle={(v) => toggle(q, v)}
            onCustomChange={(v) => changeCustom(q, v)}
            onOpenCustom={() => openCustom(q)}
          />
        )}
        {q && q.type === 'text_input' && <TextAnswer key={q.id} value={typeof answers[q.id] === 'string' ? (answers[q.id] as string) : ''} onChange={(v) => setAnswer(q.id, v)} />}
      </div>
      {notSent && (
        <p role="alert" className="border-t px-3 py-2 text-xs text-destructive" data-slot="answer-not-sent">
          {t('message.answerNotSent')}
        </p>
      )}
      {!lonelySingle && (
        <FormFooter
          several={several}
          step={step}
          finish={onReview || !several}
          nextLabel={step === questions.length - 1 ? t('questions.review') : t('questions.next')}
          onBack={() => setStep((s) => Math.max(0, s - 1))}
          onSubmit={() => submit(answers)}
          onNext={next}
        />
      )}
    </div>
  )
}

export function ChoiceQuestion({ question, onChoiceClick, isDisabled = false }: { question: { question?: string; choices?: string[] }; onChoiceClick?: (choice: string) => void; isDisabled?: boolean }) {
  const [chosen, setChosen] = useState<string | null>(null)
  // streamed data: only texts are shown
  const text = typeof question.question === 'string' ? question.question : ''
  const choices = Array.isArray(question.choices) ? question.choices.filter((c): c is string => typeof c === 'string') : []
  return (
    <div className="stack-2" data-slot="choice-question">
      {text && (
        <div className="rounded-2xl bg-muted px-3 py-2 text-sm">
          <BoundedMarkdown content={text} />
        </div>
      )}
      <div className="flex flex-wrap gap-2">
        {choices.map((c) => {
          const isChosen = chosen === c
          const disabled = isDisabled || (chosen !== null && !isChosen)
          return (
            <button
              key={c}
              type="button"
              disabled={disabled || chosen !== null}
              className={cn(
                'inline-flex items-center gap-1 rounded-full border px-3 py-1 text-sm transition-transform',
                chosen === null && !isDisabled && 'hover:scale-[1.02] active:scale-[0.98]',
                isChosen && 'border-primary bg-primary text-primary-foreground',
                chosen !== null && !isChosen && 'opacity-50',
              )}
              onClick={() => {
                if (isDisabled || chosen !== null) return
                setChosen(c)
                onChoiceClick?.(c)
              }}
            >
              {isChosen && <Check size={12} className="check-pop" />}
              {c}
            </button>
          )
        })}
      </div>
      {chosen === null && !isDisabled && <div className="text-xs text-muted-foreground">Clique sur une option pour répondre</div>}
    </div>
  )
}
