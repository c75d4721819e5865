// The splash fades in with the browser's own animations, so the windows that show it need not load
// the animation library.
const FADE_IN: Keyframe[] = [
  { opacity: 0, transform: 'translateY(8px)' },
  { opacity: 1, transform: 'none' },
]
const FADE_IN_TIMING: KeyframeAnimationOptions = {
  duration: 500,
  delay: 100,
  easing: 'cubic-bezier(0.25, 0.46, 0.45, 0.94)',
  fill: 'backwards',
}

function fadeIn(img: HTMLImageElement | null) {
  img?.animate?.(FADE_IN, FADE_IN_TIMING)
}

/** The splash: the product's logo centred over the whole window. */
export function Logo() {
  return (
    <div className="fixed inset-0 flex flex-col items-center justify-center gap-6 bg-background" data-testid="splash">
      <img
        ref={fadeIn}
        src="/wyk-icon-light.svg"
        alt="WYK"
        draggable={false}
        className="h-24 w-auto select-none dark:hidden"
      />
      <img
        ref={fadeIn}
        src="/logo-wyk.png"
        alt="WYK"
        draggable={false}
        className="hidden h-24 w-auto select-none dark:block"
      />
    </div>
  )
}
