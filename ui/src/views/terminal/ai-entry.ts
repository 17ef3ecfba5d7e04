/**
 * Where the terminal hands text to the AI help: a question typed as "??…" at the prompt, and the
 * "翻译" entries of the selection toolbar and the command-block menu. The cloud account fills it
 * with its dialogs; until then `available()` is false, the "翻译" entries are hidden and a "??" line
 * goes to the shell as typed.
 */

/** What the suggestion dialog answers: the command to run or to paste, or nothing. */
export type SuggestionResult = { action: 'run' | 'paste'; text: string } | { action: 'cancel' }

export interface AiEntry {
  openSuggestion(question: string): Promise<SuggestionResult>
  /** Resolves when the dialog closes; `cancelled` when the user dismissed it. */
  openTranslation(text: string): Promise<{ cancelled: boolean }>
}

let entry: AiEntry | null = null

/** Installed once by the AI help at start-up. */
export function fillAiEntry(filled: AiEntry | null): void {
  entry = filled
}

export function aiAvailable(): boolean {
  return entry !== null
}

export function aiEntry(): AiEntry | null {
  return entry
}

/** A typed line that asks the AI instead of the shell. */
export function isAiQuestion(text: string): boolean {
  return text.startsWith('??') || text.startsWith('？？')
}
