// The logo table of the cloud integrations and the logo that falls back to a plug.
import { Plug } from '@phosphor-icons/react'
import { useState } from 'react'

const pictures = import.meta.glob<string>('./logos/*.svg', { eager: true, query: '?url', import: 'default' })
const picture = (file: string) => pictures[`./logos/${file}.svg`] ?? ''

export interface IntegrationIconEntry {
  src: string
  /** The logo square's background: colour and opacity, eight hexadecimal digits. */
  bg: string
  alt: string
}

const entry = (file: string, bg: string, alt: string): IntegrationIconEntry => ({ src: picture(file), bg, alt })

export const integrationIcons: Record<string, IntegrationIconEntry> = {
  apollo: entry('apollo', '#6C63FF25', 'Apollo'),
  atlassian: entry('atlassian', '#0052CC25', 'Atlassian'),
  jira: entry('atlassian', '#0052CC25', 'Jira'),
  box: entry('box', '#0061FF25', 'Box'),
  canva: entry('canva', '#00C4CC25', 'Canva'),
  excalidraw: entry('excalidraw', '#6965db25', 'Excalidraw'),
  figma: entry('figma', '#F24E1E25', 'Figma'),
  github: entry('github', '#18181B25', 'GitHub'),
  gmail: entry('gmail', '#EA433525', 'Gmail'),
  google: entry('gmail', '#EA433525', 'Google'),
  google_ads: entry('google_ads', '#4285F425', 'Google Ads'),
  grafana: entry('grafana', '#F4690025', 'Grafana'),
  hubspot: entry('hubspot', '#FF7A5930', 'HubSpot'),
  instagram: entry('instagram', '#E1306C25', 'Instagram'),
  lemlist: entry('lemlist', '#4F46E525', 'Lemlist'),
  linear: entry('linear', '#5E6AD225', 'Linear'),
  linkedin: entry('linkedin', '#0A66C215', 'LinkedIn'),
  meta_ads: entry('meta', '#0668E125', 'Meta Ads'),
  notion: entry('notion', '#00000015', 'Notion'),
  outlook: entry('outlook', '#0078D425', 'Outlook'),
  pappers: entry('pappers', '#0057FF25', 'Pappers'),
  posthog: entry('posthog', '#F9BD2B25', 'PostHog'),
  qonto: entry('qonto', '#5F28A025', 'Qonto'),
  salesforce: entry('salesforce', '#00A1E025', 'Salesforce'),
  sharepoint: entry('sharepoint', '#036C7025', 'SharePoint'),
  slack: entry('slack', '#4A154B25', 'Slack'),
  slack_bot: entry('slack', '#4A154B25', 'Slack'),
  slack_config: entry('slack', '#4A154B25', 'Slack'),
  slack_workers: entry('slack', '#4A154B25', 'Slack Workers'),
  stripe: entry('stripe', '#635BFF25', 'Stripe'),
  teams: entry('teams', '#6264A725', 'Microsoft Teams'),
  x: entry('x', '#1DA1F225', 'X'),
}

export function integrationIcon(service: string): IntegrationIconEntry | null {
  return Object.prototype.hasOwnProperty.call(integrationIcons, service) ? integrationIcons[service] : null
}

export interface IntegrationLogoProps {
  service: string
  imageUrl?: string
  label: string
  color?: string
}

export function IntegrationLogo({ service, imageUrl, label, color }: IntegrationLogoProps) {
  const source = integrationIcon(service)?.src || imageUrl
  const [failed, setFailed] = useState<string | null>(null)
  if (source && failed !== source) {
    return <img src={source} alt={label} className="size-5 object-contain" onError={() => setFailed(source)} />
  }
  return <Plug weight="duotone" className="size-5" color={color} data-testid="integration-plug" />
}
