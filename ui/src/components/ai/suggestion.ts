import type { AiData } from '@/service/cloud'

/** A parameter of a suggested command: the name inside a `{{name}}` marker and what the user typed. */
export interface SuggestionArg {
  name: string
  value: string
}

export interface SuggestionOption {
  name: string
  desc: string
}

export interface Suggestion {
  cmd: string
  desc: string
  risk_warning: string
  options: SuggestionOption[]
  args: SuggestionArg[]
}

export const SUGGESTION_FAILED_TEXT = '无法分析命令，请稍后重试。'
export const TRANSLATION_FAILED_TEXT = '翻译失败，请稍后重试。'

/** The question as typed after its "??" or "？？". */
export function stripQuestionMark(question: string): string {
  if (question.startsWith('??') || question.startsWith('？？')) return question.slice(2)
  return question
}

/** One element per marker anywhere in the reply text, in order; a repeated name gives one each. */
export function collectArgs(data: string): SuggestionArg[] {
  return [...data.matchAll(/\{\{([^{}]+)\}\}/g)].map((m) => ({ name: m[1], value: '' }))
}

/**
 * The command with each argument's markers replaced by its value, in list order (so a repeated
 * name takes its first value); an empty value leaves the marker. The value goes in as plain text:
 * no pattern is built from a name and no replacement pattern ("$&") is read from a value.
 */
export function finalCommand(cmd: string, args: SuggestionArg[]): string {
  let out = cmd
  for (const arg of args) {
    if (arg.value === '') continue
    out = out.split(`{{${arg.name}}}`).join(arg.value)
  }
  return out
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : ''
}

/**
 * The card's suggestion from the cloud's answer. The answer is untrusted text: anything but a JSON
 * object with a text `cmd` (no reply, no data, not JSON, an array, a number) gives the fallback,
 * which still offers the question itself as the command.
 */
export function parseSuggestion(reply: AiData | null, question: string): Suggestion {
  const fallback: Suggestion = { cmd: stripQuestionMark(question), desc: SUGGESTION_FAILED_TEXT, risk_warning: '', options: [], args: [] }
  const data = reply?.data
  if (typeof data !== 'string') return fallback
  let parsed: unknown
  try {
    parsed = JSON.parse(data)
  } catch {
    return fallback
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return fallback
  const record = parsed as Record<string, unknown>
  if (typeof record.cmd !== 'string') return fallback
  const options = Array.isArray(record.options)
    ? record.options
        .filter((o): o is Record<string, unknown> => o !== null && typeof o === 'object')
        .map((o) => ({ name: text(o.name), desc: text(o.desc) }))
    : []
  return { cmd: record.cmd, desc: text(record.desc), risk_warning: text(record.risk_warning), options, args: collectArgs(data) }
}

/** The counts for the card's tag, or null while they are not both known. */
export function usageCounts(reply: AiData | null): { cur: number; max: number } | null {
  if (!reply || typeof reply.curCount !== 'number' || typeof reply.maxCount !== 'number') return null
  return { cur: reply.curCount, max: reply.maxCount }
}
