import { ref } from 'vue'
import type { FormInst, FormItemRule } from 'naive-ui'
import type { BaseSessionInfo } from '@/service/session'
import { errorRule } from '@/utils/form-rule'
import { portError } from './local-shell-rows'
import { storeSessionForm, type SessionFormProps } from './store-form'

/** What a session form tells the page around it: the tree changed, the shared fields were read. */
export interface SessionFormEmit {
  (e: 'refreshTree'): void
  (e: 'setBaseSessionInfo', info: BaseSessionInfo): void
}

/** The commands that write one kind's record: a new one, or the stored one by id. */
export interface SessionWriter<D> {
  add: (dto: D) => Promise<unknown>
  upd: (id: string, dto: D) => Promise<unknown>
}

/** The port field's check: a whole number from 1 to 65535. */
export function portRule(trigger: string[]): FormItemRule {
  return errorRule(trigger, portError)
}

/**
 * The form of a session kind that stores one record: the form's element, the saving state, the
 * stored record read when the form edits one, and the save button.
 */
export function useSessionForm(props: SessionFormProps, emit: SessionFormEmit) {
  const formRef = ref<FormInst | null>(null)
  const saving = ref(false)

  /**
   * Reads the edited session (nothing for a new one): its shared fields go to the page, the rest to
   * `use`. A failure is logged with `failText` and leaves the form as it is.
   */
  async function loadStored<T>(find: (id: string) => Promise<T | null | undefined>, failText: string, use: (found: T) => void) {
    if (!props.sessionId) return
    try {
      const found = await find(props.sessionId)
      if (!found) return
      emit('setBaseSessionInfo', found as BaseSessionInfo)
      use(found)
    } catch (e) {
      console.error(failText, e)
    }
  }

  /** Stores the record `dto` builds, added or updated, and has the tree reloaded once it is written. */
  async function saveRecord<D>(writer: SessionWriter<D>, dto: () => D) {
    const saved = await storeSessionForm(props, formRef.value, saving, async (update) => {
      const record = dto()
      if (update) await writer.upd(props.sessionId as string, record)
      else await writer.add(record)
      return true
    })
    if (saved) emit('refreshTree')
  }

  return { formRef, saving, loadStored, saveRecord }
}
