// Microphone sense worklet: float samples to 16-bit PCM, handed over by transfer in blocks of 1024
// samples (64 ms at 16 kHz): one message per render quantum cost the page and the socket more than the audio.
class PCMProcessor extends AudioWorkletProcessor {
  constructor() {
    super()
    this.block = new Int16Array(1024)
    this.filled = 0
  }
  process(inputs) {
    const input = inputs[0]
    const channel = input && input[0]
    if (channel && channel.length) {
      for (let i = 0; i < channel.length; i++) {
        const s = Math.max(-1, Math.min(1, channel[i]))
        this.block[this.filled++] = s < 0 ? s * 0x8000 : s * 0x7fff
        if (this.filled === this.block.length) {
          this.port.postMessage(this.block.buffer, [this.block.buffer])
          this.block = new Int16Array(1024)
          this.filled = 0
        }
      }
    }
    return true
  }
}
registerProcessor('pcm-processor', PCMProcessor)
