// Stands in for the web application until its origin answers, then replaces
// itself with it so back navigation never returns here.

export const RETRY_DELAY_MS = 10000
export const PROBE_TIMEOUT_MS = 10000
// A hand-over that never leaves this page (refused as a download, say) must
// not leave "Try again" disabled for good.
export const HAND_OVER_TIMEOUT_MS = 30000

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

// The address of the web application that failed to load, as the main
// window hands it over; anything off the web application's origin is
// ignored, so no page can send the launcher elsewhere.
export function retryTarget(appUrl, failedUrl) {
  if (!appUrl || !failedUrl) return null
  try {
    const target = new URL(failedUrl)
    return target.origin === new URL(appUrl).origin ? target.href : null
  } catch {
    return null
  }
}

export function startLauncher({ appUrl, failedUrl, document, window, fetch, navigate }) {
  const connecting = document.getElementById('connecting')
  const offline = document.getElementById('offline')
  const retryButton = document.getElementById('retry')
  const target = retryTarget(appUrl, failedUrl)

  let inFlight = false
  let retryTimer

  function offerRetry() {
    inFlight = false
    retryButton.disabled = false
    connecting.hidden = true
    offline.hidden = false
  }

  function showOffline() {
    offerRetry()
    retryTimer = setTimeout(attempt, RETRY_DELAY_MS)
  }

  async function attempt() {
    if (!appUrl || inFlight) return
    inFlight = true
    retryButton.disabled = true
    clearTimeout(retryTimer)

    if (await probe(fetch, appUrl)) {
      navigate(target ?? appUrl)
      // No retry of its own here: an address that the origin answers but
      // that never loads would go round for ever.
      retryTimer = setTimeout(offerRetry, HAND_OVER_TIMEOUT_MS)
      return
    }
    showOffline()
  }

  retryButton.addEventListener('click', () => attempt())
  window.addEventListener('online', () => attempt())
  // A load that has just failed starts offline: trying again at once could
  // go round in circles when the origin answers but that page does not.
  if (target) showOffline()
  else attempt()
}
