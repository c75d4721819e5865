// The microphone sense's audio worklet: float samples to 16-bit PCM, one buffer per block. Blocks are
// handed over by transfer in groups of four (32 ms): a wake-up of the page's main thread per 8 ms block
// cost more than the rest of the sense's own work. Its source is the file served as /pcm-processor.js,
// whose text is imported here for the fallbacks when that file cannot be loaded (it ships with the
// page, so the file keeps its comments short).
export { default as PCM_PROCESSOR_SOURCE } from '/public/pcm-processor.js?raw'

/** The worklet's conversion, for tests and for pages without worklets. */
export function toSensePcm(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length)
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]))
    out[i] = s < 0 ? s * 0x8000 : s * 0x7fff
  }
  return out
}
