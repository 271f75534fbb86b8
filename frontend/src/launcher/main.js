import { startLauncher } from './launcher.js'

startLauncher({
  appUrl: window.__DOVRA_APP_URL__,
  failedUrl: new URLSearchParams(window.location.search).get('retry'),
  document,
  window,
  fetch: (...args) => window.fetch(...args),
  navigate: (url) => window.location.replace(url),
})
