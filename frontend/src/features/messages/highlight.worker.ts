// The page's highlight worker: tokenizes the texts the page sends, answering each by its id.
import { answer, type HighlightRequest } from './tokenize'

self.onmessage = (e: MessageEvent<HighlightRequest>) => {
  void answer(e.data).then((a) => self.postMessage(a))
}
