// The animation features of the main window's motion components (layout animations included), loaded
// after its first paint.
export { domMax as default } from 'motion/react'
