// @vitest-environment jsdom
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { startLauncher } from './launcher.js'

const page = readFileSync(resolve(__dirname, '../../desktop-launcher.html'), 'utf8')
const body = page.slice(page.indexOf('<body>') + 6, page.indexOf('</body>'))

// A network whose answers the test hands out; aborting rejects like a browser.
function network() {
  const calls = []
  const fetch = vi.fn(
    (url, init) =>
      new Promise((resolve, reject) => {
        init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))
        calls.push({ url: String(url), init, answer: () => resolve({ type: 'opaque', status: 0 }), fail: () => reject(new TypeError('Failed to fetch')) })
      }),
  )
  return { fetch, calls }
}

function start(appUrl, failedUrl) {
  document.body.innerHTML = body
  const net = network()
  const events = new EventTarget()
  const navigate = vi.fn()
  startLauncher({ appUrl, failedUrl, document, window: events, fetch: net.fetch, navigate })
  const $ = (id) => document.getElementById(id)
  return { ...net, events, navigate, connecting: $('connecting'), offline: $('offline'), retry: $('retry') }
}

const settle = () => vi.advanceTimersByTimeAsync(0)

describe('launcher page', () => {
  beforeEach(() => vi.useFakeTimers({ now: new Date('2025-01-02T03:04:05Z') }))
  afterEach(() => vi.useRealTimers())

  it('probes the origin root uncached and replaces itself with the full address', async () => {
    const page = start('https://app.dovra.example/team/inbox?tab=1')
    expect(page.calls).toHaveLength(1)
    const [{ url, init }] = page.calls
    expect(url).toBe(`https://app.dovra.example/version.json?t=${Date.now()}`)
    expect(init).toMatchObject({ mode: 'no-cors', cache: 'no-store' })
    expect(init.signal).toBeInstanceOf(AbortSignal)
    expect(page.retry.disabled).toBe(true)

    page.calls[0].answer()
    await settle()
    expect(page.navigate).toHaveBeenCalledExactlyOnceWith('https://app.dovra.example/team/inbox?tab=1')
    expect(page.offline.hidden).toBe(true)
    expect(page.connecting.hidden).toBe(false)
  })

  it('shows the offline block and retries every 10 s with a fresh address', async () => {
    const page = start('https://app.dovra.example/')
    page.calls[0].fail()
    await settle()
    expect(page.connecting.hidden).toBe(true)
    expect(page.offline.hidden).toBe(false)
    expect(page.offline.querySelector('h1').textContent).toBe("Can't reach dovra.derez")
    expect(page.retry.textContent).toBe('Try again')
    expect(page.retry.disabled).toBe(false)

    await vi.advanceTimersByTimeAsync(9999)
    expect(page.calls).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(page.calls).toHaveLength(2)
    expect(page.calls[1].url).not.toBe(page.calls[0].url)
    // While the retry runs the offline block stays, its button disabled.
    expect(page.offline.hidden).toBe(false)
    expect(page.connecting.hidden).toBe(true)
    expect(page.retry.disabled).toBe(true)

    page.calls[1].answer()
    await settle()
    expect(page.navigate).toHaveBeenCalledOnce()
    expect(page.retry.disabled).toBe(true)
  })

  it('gives a silent origin up after 10 s', async () => {
    const page = start('https://app.dovra.example/')
    await vi.advanceTimersByTimeAsync(9999)
    expect(page.offline.hidden).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(page.calls[0].init.signal.aborted).toBe(true)
    expect(page.offline.hidden).toBe(false)
    expect(page.navigate).not.toHaveBeenCalled()
  })

  it('runs one probe at a time and a click replaces the scheduled retry', async () => {
    const page = start('https://app.dovra.example/')
    page.events.dispatchEvent(new Event('online'))
    page.events.dispatchEvent(new Event('online'))
    page.retry.disabled = false // a click that gets through anyway
    page.retry.click()
    expect(page.calls).toHaveLength(1)

    page.calls[0].fail()
    await settle()
    await vi.advanceTimersByTimeAsync(3000)
    page.retry.click()
    expect(page.calls).toHaveLength(2)
    page.calls[1].fail()
    await settle()

    await vi.advanceTimersByTimeAsync(7000) // the first schedule would fire here
    expect(page.calls).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(3000)
    expect(page.calls).toHaveLength(3)

    page.events.dispatchEvent(new Event('online'))
    expect(page.calls).toHaveLength(3)
  })

  it('after a failed load starts offline and retries that address', async () => {
    const failed = 'https://app.dovra.example/auth/social/callback?code=a%2Bb&state=x+y'
    const page = start('https://app.dovra.example/team/', failed)
    expect(page.connecting.hidden).toBe(true)
    expect(page.offline.hidden).toBe(false)
    expect(page.retry.disabled).toBe(false)
    expect(page.calls).toHaveLength(0)

    await vi.advanceTimersByTimeAsync(10000)
    expect(page.calls).toHaveLength(1)
    page.calls[0].fail()
    await settle()
    page.retry.click()
    expect(page.calls).toHaveLength(2)
    expect(page.calls[1].url).toMatch(/^https:\/\/app\.dovra\.example\/version\.json\?t=\d+$/)
    page.calls[1].answer()
    await settle()
    expect(page.navigate).toHaveBeenCalledExactlyOnceWith(failed)
  })

  it.each([
    ['at start', undefined],
    ['after a failed load', 'https://app.dovra.example/__test/download?name=a.txt'],
  ])('offers "Try again" once a hand-over %s has not left the page for 30 s, retrying nothing itself', async (_case, failed) => {
    const page = start('https://app.dovra.example/', failed)
    if (failed) {
      page.retry.click()
      expect(page.calls).toHaveLength(1)
    }
    page.calls[0].answer()
    await settle()
    expect(page.navigate).toHaveBeenCalledOnce()

    await vi.advanceTimersByTimeAsync(29999)
    expect(page.retry.disabled).toBe(true)
    page.events.dispatchEvent(new Event('online'))
    expect(page.calls).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(page.retry.disabled).toBe(false)
    expect(page.offline.hidden).toBe(false)
    expect(page.connecting.hidden).toBe(true)

    await vi.advanceTimersByTimeAsync(120000)
    expect(page.calls).toHaveLength(1)
    page.retry.click()
    expect(page.calls).toHaveLength(2)
    page.calls[1].answer()
    await settle()
    expect(page.navigate).toHaveBeenCalledTimes(2)
    expect(page.navigate).toHaveBeenLastCalledWith(failed ?? 'https://app.dovra.example/')
    expect(page.retry.disabled).toBe(true)
  })

  it.each([
    ['another host', 'https://evil.example/auth/social/callback'],
    ['another port', 'https://app.dovra.example:8443/'],
    ['another scheme', 'http://app.dovra.example/'],
    ['a script address', 'javascript:alert(1)'],
    ['no address', 'not a url'],
  ])('ignores a failed address on %s and goes to the web application', async (_case, failed) => {
    const page = start('https://app.dovra.example/team/', failed)
    expect(page.calls).toHaveLength(1)
    page.calls[0].answer()
    await settle()
    expect(page.navigate).toHaveBeenCalledExactlyOnceWith('https://app.dovra.example/team/')
  })

  it.each([[undefined], ['']])('stays on "Connecting" and fetches nothing without an address (%j)', async (appUrl) => {
    const page = start(appUrl)
    page.events.dispatchEvent(new Event('online'))
    page.retry.click()
    await vi.advanceTimersByTimeAsync(60000)
    expect(page.fetch).not.toHaveBeenCalled()
    expect(page.connecting.hidden).toBe(false)
    expect(page.connecting.textContent.trim()).toBe('Connecting to dovra.derez…')
    expect(page.offline.hidden).toBe(true)
  })
})
