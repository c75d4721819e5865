// Runs a piece of work at most once per interval: a change inside the interval runs when it has passed.
export interface Clock {
  now: () => number
  setTimeout: (fn: () => void, ms: number) => unknown
  clearTimeout: (handle: unknown) => void
}

export const realClock: Clock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
}

export class Pacer {
  private timer: unknown = undefined
  private last = -Infinity

  constructor(
    private readonly every: number,
    private readonly work: () => void,
    private readonly clock: Clock = realClock,
  ) {}

  /** Something changed: the work runs now, or once the interval since its last run has passed. */
  poke(): void {
    if (this.timer !== undefined) return
    const wait = this.last + this.every - this.clock.now()
    if (wait <= 0) this.run()
    else
      this.timer = this.clock.setTimeout(() => {
        this.timer = undefined
        this.poke() // a timer can fire a little early: then it waits out the rest
      }, wait)
  }

  /** Drops a waiting run. */
  cancel(): void {
    if (this.timer === undefined) return
    this.clock.clearTimeout(this.timer)
    this.timer = undefined
  }

  /** Runs the work now, in place of a waiting run. */
  run(): void {
    this.cancel()
    this.last = this.clock.now()
    this.work()
  }
}
