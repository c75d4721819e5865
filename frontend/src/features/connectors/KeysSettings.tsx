import { ProviderKeysPage } from './ProviderKeys'

export default function KeysSettings() {
  return <ProviderKeysPage />
}
