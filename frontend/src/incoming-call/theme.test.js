// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { applyTheme, THEME_KEY } from './theme.js'

const storage = (value) => ({ getItem: (key) => (key === THEME_KEY ? value : null) })

describe('theme at load', () => {
  it.each([
    [null, false, 'light'],
    ['', true, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['sepia', true, 'sepia'],
  ])('stored %j, system dark %j -> class %j', (stored, prefersDark, expected) => {
    const root = document.createElement('html')
    root.classList.add('dark', 'light', 'keep')
    expect(applyTheme(root, storage(stored), () => prefersDark)).toBe(expected)
    expect([...root.classList].sort()).toEqual(['keep', expected].sort())
  })

  it('keeps the light colours when the stored value or storage is unusable', () => {
    const root = document.createElement('html')
    applyTheme(root, storage('two words'), () => true)
    expect(root.classList.contains('dark')).toBe(false)
    applyTheme(root, { getItem: () => { throw new Error('denied') } }, () => true)
    expect([...root.classList]).toEqual(['light'])
  })
})
