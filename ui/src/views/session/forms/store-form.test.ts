import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { FormInst } from 'naive-ui'
import { storeSessionForm } from './store-form'

const form = (valid: boolean) => ({ validate: valid ? async () => undefined : async () => Promise.reject([]) }) as unknown as FormInst

describe('storeSessionForm', () => {
  const shown: string[] = []
  beforeEach(() => {
    shown.length = 0
    ;(window as unknown as { $message: unknown }).$message = {
      error: (t: string) => shown.push(`error:${t}`),
      success: (t: string) => shown.push(`success:${t}`),
    }
  })
  afterEach(() => {
    delete (window as unknown as { $message?: unknown }).$message
  })

  it.each([
    ['a failed form check', form(false), 'nv', false, undefined, null, ['error:请检查表单填写是否正确'], 0],
    ['a blank name', form(true), '  ', false, undefined, null, ['error:会话名称不能为空'], 0],
    ['a new record', form(true), 'nv', false, undefined, 'id-1', ['success:新增成功'], 1],
    ['an edit', form(true), 'nv', true, undefined, 'id-1', ['success:更新成功'], 1],
    ['a refused write', form(true), 'nv', false, new Error('db'), null, ['error:请检查表单填写是否正确'], 1],
  ])('%s', async (_label, f, name, update, failure, expected, messages, writes) => {
    const saving = ref(false)
    const seenWhileWriting: boolean[] = []
    const write = vi.fn(async (_update: boolean) => {
      seenWhileWriting.push(saving.value)
      if (failure) throw failure
      return 'id-1'
    })
    const props = { sessionId: update ? 'id-1' : undefined, baseInfo: { sessionName: name } }
    expect(await storeSessionForm(props, f, saving, write)).toBe(expected)
    expect(shown).toEqual(messages)
    expect(write).toHaveBeenCalledTimes(writes)
    expect(seenWhileWriting).toEqual(Array(writes).fill(true))
    expect(saving.value).toBe(false)
  })
})
