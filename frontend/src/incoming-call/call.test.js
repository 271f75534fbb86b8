import { describe, expect, it } from 'vitest'
import { displayName, documentTitle, initialState, initials, reducer } from './call.js'

describe('initials', () => {
  it.each([
    ['Ada Lovelace-Byron', 'AL'], // the capital after the hyphen starts a word but only two count
    ['ada lovelace', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
    ['McDonald Old', 'MO'], // a capital inside a word does not count
    ['jean-Paul Sartre', 'PS'],
    ["O'Brien Kelly", 'OB'],
    ['Zoë Ångström Berg', 'ZB'], // non-ASCII letters neither count nor join words
    ['x_Y 9Z _A', ''], // after an underscore or a digit no word starts
    ['  Grace   Hopper ', 'GH'],
  ])('%j -> %j', (name, expected) => {
    expect(initials(name)).toBe(expected)
  })
})

describe('display name and title', () => {
  const number = '+44 20 7946 0000'
  it.each([
    [{ callId: 'c', number, name: 'Ada Lovelace' }, 'Ada Lovelace'],
    [{ callId: 'c', number, name: '' }, number],
    [{ callId: 'c', number, name: null }, number],
    [{ callId: 'c', number }, number],
  ])('%j', (call, name) => {
    expect(displayName(call)).toBe(name)
    expect(documentTitle(call)).toBe(`Incoming call \u2013 ${name}`)
  })

  it('is plain "Incoming call" without a call', () => {
    expect(documentTitle(null)).toBe('Incoming call')
  })
})

describe('pending action', () => {
  const call = { callId: 'c1', number: '1' }
  it('holds the first action until an update or a failure', () => {
    let state = reducer(initialState, { type: 'reply', call })
    state = reducer(state, { type: 'send', action: 'answer' })
    state = reducer(state, { type: 'send', action: 'decline' })
    expect(state).toEqual({ call, pending: 'answer' })
    // The reply at load does not clear it; an update event does.
    expect(reducer(state, { type: 'reply', call })).toEqual({ call, pending: 'answer' })
    expect(reducer(state, { type: 'update', call: null })).toEqual({ call: null, pending: null })
    expect(reducer(state, { type: 'failed' })).toEqual({ call, pending: null })
  })
})
