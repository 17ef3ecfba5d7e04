import './styles/index.css'
import { start } from './bootstrap'

start().catch((e) => console.error('the UI failed to start:', e))
