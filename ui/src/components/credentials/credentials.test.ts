import { describe, expect, it } from 'vitest'
import { AuthType } from '@/service/session'
import {
  choiceAfterDelete,
  credentialOptions,
  credentialsDto,
  credentialsFieldErrors,
  credentialsFromReply,
  newCredentials,
} from './credentials'

describe('credentials record', () => {
  it.each([
    [{}, { name: '请输入凭证名称', username: '请输入用户名' }],
    [{ name: 'prod', username: 'root' }, {}],
    [{ name: '  ', username: 'root' }, { name: '请输入凭证名称' }],
    [{ name: 'prod', username: '' }, { username: '请输入用户名' }],
  ])('%o → %o', (fields, errors) => {
    expect(credentialsFieldErrors({ ...newCredentials(), ...fields })).toEqual(errors)
  })

  it('sends the six stored fields, the key only when one is held', () => {
    const withId = { ...newCredentials(), id: 'c1', name: 'n', username: 'u', pwd: 'CIPHER' }
    expect(credentialsDto(withId)).toEqual({ name: 'n', username: 'u', authType: AuthType.PWD, pwd: 'CIPHER', interactive: false })
    const key = { ...withId, authType: AuthType.PUBLIC_KEY as const, privateKey: 'KEY' }
    expect(credentialsDto(key)).toMatchObject({ authType: AuthType.PUBLIC_KEY, privateKey: 'KEY' })
  })

  it('reads a found record, whatever extra or missing fields it has', () => {
    expect(credentialsFromReply({ id: 'c1', name: 'n', username: 'u', authType: 1, privateKey: 'K', pwd: null, createTime: 'x' })).toEqual({
      id: 'c1',
      name: 'n',
      username: 'u',
      authType: AuthType.PUBLIC_KEY,
      pwd: null,
      privateKey: 'K',
      interactive: false,
    })
    expect(credentialsFromReply(null)).toEqual(newCredentials())
  })

  it('lists options and keeps an unrelated choice after a delete', () => {
    expect(credentialOptions([{ id: 'a', name: 'A' }, { id: 'b' }, null, 'x'])).toEqual([
      { label: 'A', value: 'a' },
      { label: 'b', value: 'b' },
    ])
    expect(credentialOptions({ not: 'a list' })).toEqual([])
    expect(choiceAfterDelete('a', 'a')).toBeNull()
    expect(choiceAfterDelete('a', 'b')).toBe('a')
  })
})
