// Microphone sense worklet; src/features/media/pcmProcessor.ts says why blocks go four at a time.
const BLOCKS_PER_HANDOVER = 4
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
