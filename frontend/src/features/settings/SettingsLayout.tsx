import { Outlet } from 'react-router'

export default function SettingsLayout() {
  return (
    <div data-testid="settings-layout" className="h-full w-full">
      <Outlet />
    </div>
  )
}
