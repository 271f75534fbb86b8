// Stands in for the web application until its origin answers, then replaces
// itself with it so back navigation never returns here.

export const RETRY_DELAY_MS = 10000
export const PROBE_TIMEOUT_MS = 10000

// Any answer counts, even an opaque or error one: only the network decides.
async function probe(fetch, url) {
  const controller = new AbortController()
  const timeout = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS)
  try {
    const target = new URL(`/version.json?t=${Date.now()}`, url)
    await fetch(target, { mode: 'no-cors', cache: 'no-store', signal: controller.signal })
    return true
  } catch {
    return false
  } finally {
    clearTimeout(timeout)
  }
}

export function startLauncher({ appUrl, document, window, fetch, navigate }) {
  const connecting = document.getElementById('connecting')
  const offline = document.getElementById('offline')
  const retryButton = document.getElementById('retry')

  let inFlight = false
  let retryTimer

  async function attempt() {
    if (!appUrl || inFlight) return
    inFlight = true
    retryButton.disabled = true
    clearTimeout(retryTimer)

    if (await probe(fetch, appUrl)) {
      navigate(appUrl)
      return
    }

    inFlight = false
    retryButton.disabled = false
    connecting.hidden = true
    offline.hidden = false
    retryTimer = setTimeout(attempt, RETRY_DELAY_MS)
  }

  retryButton.addEventListener('click', () => attempt())
  window.addEventListener('online', () => attempt())
  attempt()
}
