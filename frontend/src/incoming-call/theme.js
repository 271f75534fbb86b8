export const THEME_KEY = 'dc-ui-theme'

function storedTheme(storage) {
  try {
    return storage?.getItem(THEME_KEY) || 'light'
  } catch {
    return 'light'
  }
}

// Read once at load; later changes of the system preference are not followed.
export function applyTheme(root, storage, prefersDark) {
  const theme = storedTheme(storage)
  const resolved = theme === 'system' ? (prefersDark() ? 'dark' : 'light') : theme
  root.classList.remove('light', 'dark')
  try {
    root.classList.add(resolved)
  } catch {
    // A stored value that is no valid class name leaves the light colours.
  }
  return resolved
}
