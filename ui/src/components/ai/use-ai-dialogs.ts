import { reactive } from 'vue'
import type { AiEntry, SuggestionResult } from '@/views/terminal/ai-entry'

/**
 * The two AI dialogs of the window, shown by the one host in the root (`ai-dialogs.vue`). Each
 * opener resolves when its dialog closes; opening one again while it is shown ends the first as
 * cancelled.
 */
const state = reactive({
  suggestion: { visible: false, question: '', serial: 0 },
  translation: { visible: false, text: '', serial: 0 },
})

let suggestionDone: ((r: SuggestionResult) => void) | null = null
let translationDone: ((r: { cancelled: boolean }) => void) | null = null

function openSuggestion(question: string): Promise<SuggestionResult> {
  suggestionDone?.({ action: 'cancel' })
  return new Promise((resolve) => {
    suggestionDone = resolve
    state.suggestion.question = question
    state.suggestion.serial += 1
    state.suggestion.visible = true
  })
}

function closeSuggestion(result: SuggestionResult): void {
  state.suggestion.visible = false
  const done = suggestionDone
  suggestionDone = null
  done?.(result)
}

/** An empty text opens nothing. */
function openTranslation(text: string): Promise<{ cancelled: boolean }> {
  if (text === '') return Promise.resolve({ cancelled: false })
  translationDone?.({ cancelled: true })
  return new Promise((resolve) => {
    translationDone = resolve
    state.translation.text = text
    state.translation.serial += 1
    state.translation.visible = true
  })
}

function closeTranslation(): void {
  state.translation.visible = false
  const done = translationDone
  translationDone = null
  done?.({ cancelled: true })
}

export function useAiDialogs(): AiEntry & {
  state: typeof state
  closeSuggestion: typeof closeSuggestion
  closeTranslation: typeof closeTranslation
} {
  return { state, openSuggestion, openTranslation, closeSuggestion, closeTranslation }
}
