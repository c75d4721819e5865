// Dictation's audio tap: hands each block of microphone samples to the page as it is rendered, so
// nothing is lost while the page's script thread is busy (messages wait in the queue instead).
class DictationTap extends AudioWorkletProcessor {
  process(inputs) {
    const channel = inputs[0] && inputs[0][0]
    if (channel && channel.length) {
      const copy = new Float32Array(channel)
      this.port.postMessage(copy.buffer, [copy.buffer])
    }
    return true
  }
}
registerProcessor('dictation-tap', DictationTap)
