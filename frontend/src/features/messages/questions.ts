// Questions the agent asks through `ask_user_input`: normal forms and the answer text sent back.

export type QuestionType = 'text_input' | 'single_select' | 'multi_select'
export interface QuestionOption {
  label: string
  value: string
}
export interface UserQuestion {
  id: string
  question: string
  type: QuestionType
  options: (string | QuestionOption)[]
}
export type Answers = Record<string, string | string[]>

export function normalizeOption(option: string | QuestionOption): QuestionOption {
  return typeof option === 'string' ? { label: option, value: option } : option
}

export function normalizeQuestion(raw: unknown, position: number): UserQuestion {
  const q = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>
  const options = Array.isArray(q.options) ? (q.options as (string | QuestionOption)[]) : []
  const has = options.length > 0
  let type: QuestionType
  if (q.type === 'multi_select' || q.type === 'single_select') type = has ? q.type : 'text_input'
  else if (q.type === 'text_input') type = 'text_input'
  else type = has ? 'single_select' : 'text_input'
  return {
    id: typeof q.id === 'string' && q.id !== '' ? q.id : `q_${position}`,
    question: typeof q.question === 'string' ? q.question : '',
    type,
    options,
  }
}

/** What the agent is told for a question left blank (the interface shows its own words for it). */
export const NO_ANSWER = '(no answer)'

/** A list joined with ", ", a non-empty text or number as written, otherwise "(no answer)". */
export function answerDisplay(answer: unknown): string {
  if (Array.isArray(answer)) return answer.join(', ')
  if (typeof answer === 'number') return String(answer)
  if (typeof answer === 'string' && answer !== '') return answer
  return NO_ANSWER
}

export function formatUserAnswers(questions: UserQuestion[], answers: Answers): string {
  return ["User's answers:", ...questions.map((q) => `- ${q.question}: ${answerDisplay(answers[q.id])}`)].join('\n')
}

export function answerFromOutput(question: UserQuestion, output: unknown): string {
  if (typeof output !== 'string' || output === '') return NO_ANSWER
  const key = `${question.question}: `
  const at = output.indexOf(key)
  if (at < 0) return NO_ANSWER
  const rest = output.slice(at + key.length)
  const nl = rest.indexOf('\n')
  return nl < 0 ? rest : rest.slice(0, nl)
}

/** The several-choice answer while a custom text is typed: chosen options in their order, then the text. */
export function multiWithCustom(question: UserQuestion, selected: readonly string[], custom: string): string[] {
  const values = question.options.map((o) => normalizeOption(o).value).filter((v) => selected.includes(v))
  const extra = custom.trim()
  return extra === '' ? values : [...values, extra]
}
