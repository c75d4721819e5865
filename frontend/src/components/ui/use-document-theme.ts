import { useEffect, useState } from 'react'

function currentTheme(): 'dark' | 'light' {
  return document.documentElement.classList.contains('dark') ? 'dark' : 'light'
}

/** "dark" while the root element has the class "dark", else "light"; follows every change. */
export function useDocumentTheme(): 'dark' | 'light' {
  const [theme, setTheme] = useState(currentTheme)
  useEffect(() => {
    const observer = new MutationObserver(() => setTheme(currentTheme()))
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] })
    setTheme(currentTheme())
    return () => observer.disconnect()
  }, [])
  return theme
}
