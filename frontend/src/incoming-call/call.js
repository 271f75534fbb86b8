// What the pop-up derives from the call it shows; kept free of React so the
// rules can be checked on their own.

export const isText = (value) => typeof value === 'string' && value !== ''

export function displayName(call) {
  if (!call) return ''
  return isText(call.name) ? call.name : call.number
}

// Capitals A-Z that begin a word (start of text or after anything that is not
// an ASCII letter, digit or underscore), the first two of them.
export function initials(name) {
  if (!isText(name)) return ''
  return (name.match(/\b[A-Z]/g) ?? []).slice(0, 2).join('')
}

export function documentTitle(call) {
  return call ? `Incoming call – ${displayName(call)}` : 'Incoming call'
}

export const initialState = { call: null, pending: null }

export function reducer(state, action) {
  switch (action.type) {
    case 'reply':
      return { ...state, call: action.call ?? null }
    case 'update':
      return { call: action.call ?? null, pending: null }
    case 'send':
      return state.pending === null ? { ...state, pending: action.action } : state
    case 'failed':
      return { ...state, pending: null }
    default:
      return state
  }
}
