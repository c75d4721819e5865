import { ArrowsClockwise, CheckCircle, CloudArrowUp, WarningCircle } from '@phosphor-icons/react'
import { Button } from '@/components/ui/button'
import { useI18n } from '@/i18n/i18n'
import { useUploadToCloud } from './cloud'

/** Uploads one workspace file to the cloud; its icon tells how the last upload went. */
export function UploadToCloudButton({ filePath }: { filePath: string }) {
  const { t } = useI18n()
  const upload = useUploadToCloud()
  const icon = upload.isPending ? (
    <ArrowsClockwise className="animate-spin" />
  ) : upload.isSuccess ? (
    <CheckCircle className="text-green-600" />
  ) : upload.isError ? (
    <WarningCircle className="text-destructive" />
  ) : (
    <CloudArrowUp />
  )
  return (
    <Button
      variant="ghost"
      size="icon-sm"
      title={t('docs.menu.uploadToTolmar')}
      aria-label={t('docs.menu.uploadToTolmar')}
      disabled={upload.isPending}
      onClick={() => upload.mutate({ file_path: filePath })}
    >
      {icon}
    </Button>
  )
}
