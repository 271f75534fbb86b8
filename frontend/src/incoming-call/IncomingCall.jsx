import { useEffect, useReducer, useRef, useState } from 'react'
import { ChevronsRight, Phone, PhoneOff, User } from 'lucide-react'
import { invoke, listen } from '../bridge.js'
import { displayName, documentTitle, initialState, initials, isText, reducer } from './call.js'

export function IncomingCall() {
  const [{ call, pending }, dispatch] = useReducer(reducer, initialState)
  // Guards against a second click landing before the disabled state renders.
  const pendingRef = useRef(null)
  pendingRef.current = pending

  useEffect(() => {
    let disposed = false
    let unlisten = null
    invoke('current_incoming_call').then(
      (reply) => !disposed && dispatch({ type: 'reply', call: reply }),
      () => {},
    )
    listen('incoming-call:update', (event) => {
      if (!disposed) dispatch({ type: 'update', call: event.payload })
    }).then(
      (stop) => (disposed ? stop() : (unlisten = stop)),
      () => {},
    )
    return () => {
      disposed = true
      unlisten?.()
    }
  }, [])

  const name = displayName(call)
  useEffect(() => {
    document.title = documentTitle(call)
  }, [call === null, name])

  const send = (action) => {
    if (pendingRef.current !== null) return
    pendingRef.current = action
    dispatch({ type: 'send', action })
    invoke('incoming_call_action', { action }).catch((error) => {
      console.error(`Incoming call ${action} failed:`, error)
      dispatch({ type: 'failed' })
    })
  }

  return (
    <div className="flex h-screen flex-col items-center justify-between gap-6 bg-primary px-6 py-8 font-sans text-primary-foreground select-none">
      {call && (
        <>
          <header className="flex w-full min-w-0 flex-col items-center gap-1">
            <p className="text-xs font-medium tracking-wide text-primary-foreground/70 uppercase">Incoming call</p>
            {isText(call.queueName) && (
              <p className="flex max-w-full min-w-0 items-center gap-1 text-sm font-medium" title={call.queueName}>
                <ChevronsRight className="size-4 shrink-0" aria-hidden="true" />
                <span className="truncate">{call.queueName}</span>
              </p>
            )}
          </header>
          <section className="flex w-full min-w-0 flex-col items-center gap-4">
            <Avatar name={call.name} avatar={call.avatar} />
            <div className="flex w-full min-w-0 flex-col items-center gap-1">
              <p className="max-w-full truncate text-xl font-semibold" title={name}>
                {name}
              </p>
              {isText(call.name) && (
                <p className="max-w-full truncate text-sm text-primary-foreground/70">{call.number}</p>
              )}
            </div>
          </section>
          <footer className="flex items-start justify-center gap-12">
            <CallButton label="Decline" icon={PhoneOff} tone="decline" disabled={pending !== null} onClick={() => send('decline')} />
            <CallButton label="Answer" icon={Phone} tone="answer" disabled={pending !== null} onClick={() => send('answer')} />
          </footer>
        </>
      )}
    </div>
  )
}

function Avatar({ name, avatar }) {
  const letters = initials(name)
  const picture = useLoadedPicture(isText(avatar) ? avatar : null)
  return (
    <div className="relative size-24">
      <span className="absolute inset-0 rounded-full bg-primary-foreground/30 motion-safe:animate-ping" aria-hidden="true" />
      <span className="relative flex size-24 items-center justify-center overflow-hidden rounded-full border border-primary-foreground/25 bg-primary-foreground/15">
        {picture ? (
          <img src={picture} alt="" className="size-full object-cover" />
        ) : letters ? (
          <span className="text-2xl font-semibold tracking-wide uppercase">{letters}</span>
        ) : (
          <User className="size-4" aria-hidden="true" />
        )}
      </span>
    </div>
  )
}

// The picture replaces the initials only once it has loaded with a real width.
function useLoadedPicture(src) {
  const [loaded, setLoaded] = useState(null)
  useEffect(() => {
    setLoaded(null)
    if (!src) return
    let current = true
    const image = new Image()
    image.onload = () => current && image.naturalWidth > 0 && setLoaded(src)
    image.src = src
    return () => {
      current = false
      image.onload = null
    }
  }, [src])
  return loaded === src ? loaded : null
}

const tones = {
  decline: 'bg-[oklch(63.7%_0.237_25.331)] hover:bg-[oklch(57.7%_0.245_27.325)]',
  answer: 'bg-[oklch(72.3%_0.219_149.579)] hover:bg-[oklch(62.7%_0.194_149.214)]',
}

function CallButton({ label, icon: Icon, tone, disabled, onClick }) {
  return (
    <div className="flex flex-col items-center gap-2">
      <button
        type="button"
        aria-label={label}
        disabled={disabled}
        onClick={onClick}
        className={`flex size-16 cursor-pointer items-center justify-center rounded-full text-white outline-none transition-all focus-visible:ring-[3px] focus-visible:ring-ring/50 active:translate-y-px disabled:pointer-events-none disabled:opacity-50 ${tones[tone]}`}
      >
        <Icon className="size-6" aria-hidden="true" />
      </button>
      <span className="text-sm font-medium">{label}</span>
    </div>
  )
}
