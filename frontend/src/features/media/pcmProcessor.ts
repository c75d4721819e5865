// The audio worklet that turns the microphone into 16-bit PCM blocks. The same source is served as
// /pcm-processor.js (frontend/public) and kept here for the fallbacks when that file cannot be loaded.
export const PCM_PROCESSOR_SOURCE = `const BLOCKS_PER_HANDOVER = 4
class PCMProcessor extends AudioWorkletProcessor {
  constructor() {
    super()
    this.pending = []
  }
  process(inputs) {
    const input = inputs[0]
    const channel = input && input[0]
    if (channel && channel.length) {
      const out = new Int16Array(channel.length)
      for (let i = 0; i < channel.length; i++) {
        const s = Math.max(-1, Math.min(1, channel[i]))
        out[i] = s < 0 ? s * 0x8000 : s * 0x7fff
      }
      this.pending.push(out.buffer)
      if (this.pending.length >= BLOCKS_PER_HANDOVER) {
        this.port.postMessage(this.pending, this.pending)
        this.pending = []
      }
    }
    return true
  }
}
registerProcessor('pcm-processor', PCMProcessor)
`

/** The worklet's conversion, for tests and for pages without worklets. */
export function toSensePcm(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length)
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]))
    out[i] = s < 0 ? s * 0x8000 : s * 0x7fff
  }
  return out
}
