// The audio worklet that turns the microphone into 16-bit PCM blocks: the file served as
// /pcm-processor.js, its text kept here for the fallbacks when that file cannot be loaded.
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
