import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import './index.css'
import { IncomingCall } from './IncomingCall.jsx'
import { applyTheme } from './theme.js'

applyTheme(document.documentElement, window.localStorage, () =>
  window.matchMedia('(prefers-color-scheme: dark)').matches,
)

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <IncomingCall />
  </StrictMode>,
)
