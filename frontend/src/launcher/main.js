import { startLauncher } from './launcher.js'

startLauncher({
  appUrl: window.__DOVRA_APP_URL__,
  document,
  window,
  fetch: (...args) => window.fetch(...args),
  navigate: (url) => window.location.replace(url),
})
