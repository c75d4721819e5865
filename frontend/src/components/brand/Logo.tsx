import { motion } from 'motion/react'

const fadeIn = {
  initial: { opacity: 0, y: 8 },
  animate: { opacity: 1, y: 0 },
  transition: { duration: 0.5, delay: 0.1, ease: [0.25, 0.46, 0.45, 0.94] as const },
}

/** The splash: the product's logo centred over the whole window. */
export function Logo() {
  return (
    <div className="fixed inset-0 flex flex-col items-center justify-center gap-6 bg-background" data-testid="splash">
      <motion.img
        {...fadeIn}
        src="/wyk-icon-light.svg"
        alt="WYK"
        draggable={false}
        className="h-24 w-auto select-none dark:hidden"
      />
      <motion.img
        {...fadeIn}
        src="/logo-wyk.png"
        alt="WYK"
        draggable={false}
        className="hidden h-24 w-auto select-none dark:block"
      />
    </div>
  )
}
