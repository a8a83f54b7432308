import { createApp } from 'vue'
import './global.css'
import { blockContextMenu, loadRoot, rootForHash } from './boot'

blockContextMenu(document)
loadRoot(rootForHash(window.location.hash)).then((root) => {
  createApp(root).mount('#app')
})
