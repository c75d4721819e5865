import { screen } from '@testing-library/react'
import { renderWithApp } from '@/test/render'
import { servedModel } from './models'
import { ModelPicker } from './pickers'

const llama = { id: 'llama3', name: 'llama3', provider: 'openai' }
const claude = { id: 'claude-sonnet-4-6', name: 'Claude Sonnet 4.6', provider: 'anthropic' }

describe('the model a request goes to', () => {
  it.each([
    ['a listed model stays', 'llama3', [llama], { openai: true }, 'llama3'],
    ['an unlisted one becomes the configured endpoint\'s', 'claude-sonnet-4-6', [llama], { openai: true }, 'llama3'],
    ['a listed model without a key stays (the user chose it)', 'claude-sonnet-4-6', [claude, llama], { openai: true }, 'claude-sonnet-4-6'],
    ['nothing configured: unchanged', 'gone', [llama], {}, 'gone'],
    ['no list yet: unchanged', 'gone', undefined, undefined, 'gone'],
  ])('%s', (_, id, models, providers, expected) => {
    expect(servedModel(id, models, providers)).toBe(expected)
  })

  it('the picker shows and checks the configured model when the selected one is served by no endpoint', async () => {
    renderWithApp(<ModelPicker models={[llama]} configuredProviders={{ openai: true }} selectedModel="claude-sonnet-4-6" onSelect={() => {}} />)
    expect(screen.getByTestId('model-picker')).toHaveTextContent('llama3')
    expect(screen.getByTestId('model-picker')).not.toHaveTextContent('claude')
  })
})
