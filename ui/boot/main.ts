import '../shared/palette.css'
import './global.css'
import { bootPage } from './boot'

void bootPage()
