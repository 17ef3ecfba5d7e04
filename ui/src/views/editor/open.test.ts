import { describe, expect, it } from 'vitest'
import { editorLabel, editorUrl } from './open'

describe('editor window', () => {
  it('is labelled by the MD5 of the path, one window per path', () => {
    expect(editorLabel('/srv/a b&#.txt')).toMatch(/^编辑器[0-9a-f]{32}$/)
    expect(editorLabel('/srv/a b&#.txt')).toBe(editorLabel('/srv/a b&#.txt'))
    expect(editorLabel('/srv/a')).not.toBe(editorLabel('/srv/b'))
    // MD5 of the UTF-8 bytes
    expect(editorLabel('')).toBe('编辑器d41d8cd98f00b204e9800998ecf8427e')
  })

  it('carries every value percent-encoded', () => {
    const url = editorUrl('c-1', '/srv/a b&#.txt', 'a b&#.txt', true, 0.5)
    expect(url).toBe('/norvik/editor?channelId=c-1&filePath=%2Fsrv%2Fa%20b%26%23.txt&fileName=a%20b%26%23.txt&s=0.5&darkMode=true')
    const query = new URLSearchParams(url.split('?')[1])
    expect(query.get('filePath')).toBe('/srv/a b&#.txt')
  })
})
