// @vitest-environment jsdom
import { act } from 'react'
import { createRoot } from 'react-dom/client'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { IncomingCall } from './IncomingCall.jsx'

globalThis.IS_REACT_ACT_ENVIRONMENT = true

// The shell's bridge as the page sees it, with replies the test settles.
function fakeBridge() {
  const pending = []
  const handlers = new Map()
  const unlisten = vi.fn()
  let releaseListen
  const listenReady = new Promise((resolve) => (releaseListen = resolve))
  const bridge = {
    invoke: vi.fn((command, args) => new Promise((resolve, reject) => pending.push({ command, args, resolve, reject }))),
    listen: vi.fn((event, handler) => {
      handlers.set(event, handler)
      return listenReady.then(() => unlisten)
    }),
  }
  return {
    bridge,
    pending,
    unlisten,
    releaseListen: () => act(async () => releaseListen()),
    emit: (payload) => act(async () => handlers.get('incoming-call:update')({ event: 'incoming-call:update', payload })),
    reply: (index, value) => act(async () => pending[index].resolve(value)),
    reject: (index, error) => act(async () => pending[index].reject(error)),
  }
}

const ada = {
  callId: 'c-1',
  number: '+44 20 7946 0000',
  name: 'Ada Lovelace-Byron',
  avatar: null,
  queueName: 'Billing & Support',
}

let container, root, fake
beforeEach(async () => {
  fake = fakeBridge()
  window.__DOVRA_BRIDGE__ = fake.bridge
  document.title = 'Incoming call'
  container = document.createElement('div')
  document.body.append(container)
  root = createRoot(container)
  await act(async () => root.render(<IncomingCall />))
  await fake.releaseListen()
})
afterEach(() => {
  act(() => root.unmount())
  container.remove()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

const button = (name) => container.querySelector(`button[aria-label="${name}"]`)
const text = () => container.textContent

describe('incoming-call page', () => {
  it('shows the call from the reply and follows update events', async () => {
    expect(fake.bridge.invoke).toHaveBeenCalledWith('current_incoming_call', undefined)
    expect(fake.bridge.listen).toHaveBeenCalledWith('incoming-call:update', expect.any(Function))
    expect(container.firstChild.textContent).toBe('')

    await fake.reply(0, ada)
    expect(document.title).toBe('Incoming call \u2013 Ada Lovelace-Byron')
    expect(text()).toContain('AL')
    expect(text()).toContain('+44 20 7946 0000')
    const titled = (title) => [...container.querySelectorAll('[title]')].find((e) => e.title === title)
    expect(titled('Billing & Support').textContent).toBe('Billing & Support')
    expect(titled('Ada Lovelace-Byron').textContent).toBe('Ada Lovelace-Byron')
    expect(button('Decline').type).toBe('button')
    expect(button('Answer').disabled).toBe(false)

    await fake.emit({ callId: 'c-2', number: '+1 555 0100', name: '', avatar: null, queueName: '' })
    expect(document.title).toBe('Incoming call \u2013 +1 555 0100')
    expect(text().match(/\+1 555 0100/g)).toHaveLength(1) // no number line under the name
    expect(container.querySelector('.lucide-user')).not.toBeNull()
    expect(container.querySelector('.lucide-chevrons-right')).toBeNull()

    await fake.emit(null)
    expect(document.title).toBe('Incoming call')
    expect(container.firstChild.textContent).toBe('')
  })

  it('disables both buttons on a click until the next update', async () => {
    await fake.reply(0, ada)
    await act(async () => {
      button('Answer').click()
      button('Answer').click()
      button('Decline').click()
    })
    const actions = fake.bridge.invoke.mock.calls.filter(([command]) => command === 'incoming_call_action')
    expect(actions).toEqual([['incoming_call_action', { action: 'answer' }]])
    expect(button('Answer').disabled).toBe(true)
    expect(button('Decline').disabled).toBe(true)

    await fake.reply(1, null)
    expect(button('Answer').disabled).toBe(true)
    await fake.emit(ada)
    expect(button('Answer').disabled).toBe(false)
    expect(button('Decline').disabled).toBe(false)
  })

  it('logs a failed action and enables the buttons again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await fake.reply(0, ada)
    await act(async () => button('Answer').click())
    await fake.reject(1, 'no incoming call')
    expect(error).toHaveBeenCalledExactlyOnceWith('Incoming call answer failed:', 'no incoming call')
    expect(button('Answer').disabled).toBe(false)
    expect(button('Decline').disabled).toBe(false)
  })

  it('whichever of reply and update arrives last wins; teardown stops a late listener', async () => {
    await fake.emit({ ...ada, name: 'Grace Hopper' })
    await fake.reply(0, ada)
    expect(document.title).toBe('Incoming call \u2013 Ada Lovelace-Byron')

    const late = fakeBridge()
    window.__DOVRA_BRIDGE__ = late.bridge
    const other = createRoot(document.createElement('div'))
    await act(async () => other.render(<IncomingCall />))
    act(() => other.unmount())
    expect(late.unlisten).not.toHaveBeenCalled()
    await late.releaseListen()
    expect(late.unlisten).toHaveBeenCalledOnce() // stopped as soon as it is in place
  })

  it.each([
    [64, true],
    [0, false],
  ])('shows the avatar picture only once it loaded with a width (width %i)', async (width, shown) => {
    const images = []
    vi.stubGlobal(
      'Image',
      class {
        constructor() {
          images.push(this)
        }
      },
    )
    await fake.reply(0, { ...ada, avatar: 'https://cdn.example/ada.png' })
    expect(container.querySelector('img')).toBeNull()
    expect(images.map((i) => i.src)).toEqual(['https://cdn.example/ada.png'])
    await act(async () => {
      images[0].naturalWidth = width
      images[0].onload()
    })
    expect(container.querySelector('img')?.getAttribute('src') ?? null).toBe(shown ? 'https://cdn.example/ada.png' : null)
    expect(text().includes('AL')).toBe(!shown)
  })
})
