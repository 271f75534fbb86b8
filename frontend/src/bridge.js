// The shell installs window.__DOVRA_BRIDGE__ at document start in every frame.
// Without it (a plain browser) calls reject instead of throwing synchronously.

function bridge() {
  const b = typeof window !== 'undefined' ? window.__DOVRA_BRIDGE__ : undefined
  if (!b) throw new Error('page bridge unavailable')
  return b
}

// Promise of the command's JSON reply; rejects with the error text.
export function invoke(command, args) {
  try {
    return bridge().invoke(command, args)
  } catch (error) {
    return Promise.reject(error)
  }
}

// Promise of an unlisten function; the handler receives { event, payload }.
export function listen(event, handler) {
  try {
    return bridge().listen(event, handler)
  } catch (error) {
    return Promise.reject(error)
  }
}
