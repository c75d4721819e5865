// The recurring tasks page loads lazily from the route table; its records are open to the other areas.
export { tasksApi, type RecurringTask, type TaskExecution } from './api'
